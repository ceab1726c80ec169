#include "qorv-base/internal/hostfs/svg.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/task.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/hostfs/fs.h"

namespace qorv::hostfs {

namespace {

constexpr size_t svgLimit = 4 << 20;
constexpr size_t pngLimit = 64 << 20;
constexpr auto renderTime = std::chrono::seconds(20);
constexpr rlim_t childCPUSeconds = 10;
constexpr rlim_t childMemory = rlim_t(1) << 30;

// The drawing library and what it draws with are loaded on the first drawing, so the program's
// every other start (a command, the daemon) does not pay for loading and relocating them.
struct Drawing {
  decltype(&g_memory_input_stream_new_from_data) newMemoryStream;
  decltype(&g_object_unref) unref;
  decltype(&g_error_free) freeError;
  decltype(&rsvg_handle_new_from_stream_sync) newHandle;
  decltype(&rsvg_handle_get_intrinsic_dimensions) dimensions;
  decltype(&rsvg_handle_render_document) render;
  decltype(&cairo_image_surface_create) newSurface;
  decltype(&cairo_create) newContext;
  decltype(&cairo_destroy) freeContext;
  decltype(&cairo_surface_write_to_png_stream) writePNG;
  decltype(&cairo_surface_destroy) freeSurface;
};

template <typename F>
bool bind(void* lib, F& f, const char* name) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

// The library's functions, or null when it cannot be loaded.
const Drawing* drawing() {
  static const Drawing* loaded = [] () -> const Drawing* {
    void* lib = ::dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Drawing d;
    bool ok = bind(lib, d.newMemoryStream, "g_memory_input_stream_new_from_data") &&
              bind(lib, d.unref, "g_object_unref") && bind(lib, d.freeError, "g_error_free") &&
              bind(lib, d.newHandle, "rsvg_handle_new_from_stream_sync") &&
              bind(lib, d.dimensions, "rsvg_handle_get_intrinsic_dimensions") &&
              bind(lib, d.render, "rsvg_handle_render_document") &&
              bind(lib, d.newSurface, "cairo_image_surface_create") && bind(lib, d.newContext, "cairo_create") &&
              bind(lib, d.freeContext, "cairo_destroy") &&
              bind(lib, d.writePNG, "cairo_surface_write_to_png_stream") &&
              bind(lib, d.freeSurface, "cairo_surface_destroy");
    return ok ? &d : nullptr;
  }();
  return loaded;
}

cairo_status_t appendPNG(void* out, const unsigned char* data, unsigned int n) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), n);
  return CAIRO_STATUS_SUCCESS;
}

void writeOut(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = kit::WriteSome(1, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool limitMemory = false;  // the sanitizer's shadow memory needs far more room
#else
constexpr bool limitMemory = true;
#endif

}  // namespace

std::function<kit::proc::Options()> svgChild = [] {
  kit::proc::Options o;
  o.program = "/proc/self/exe";
  o.args = {kRenderSVGWord};
  return o;
};

std::string rasterizeSVG(std::string_view doc) {
  if (!isSVGDocument(doc)) throw kit::Error("not an SVG document");
  const Drawing* d = drawing();
  if (!d) throw kit::Error("could not render this SVG");
  GError* err = nullptr;
  GInputStream* in = d->newMemoryStream(doc.data(), static_cast<gssize>(doc.size()), nullptr);
  RsvgHandle* h = d->newHandle(in, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &err);
  d->unref(in);
  if (!h) {
    if (err) d->freeError(err);
    throw kit::Error("could not parse this SVG");
  }
  gboolean hasW, hasH, hasBox;
  RsvgLength w, hgt;
  RsvgRectangle box{};
  d->dimensions(h, &hasW, &w, &hasH, &hgt, &hasBox, &box);
  double W = hasBox ? box.width : 0, H = hasBox ? box.height : 0;
  if (!(W > 0) || !(H > 0)) W = H = 512;
  double scale = std::min(1.0, 2048.0 / std::max(W, H));
  int width = std::max(1, static_cast<int>(std::lround(W * scale)));
  int height = std::max(1, static_cast<int>(std::lround(H * scale)));

  cairo_surface_t* surface = d->newSurface(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = d->newContext(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  bool drawn = d->render(h, cr, &viewport, &err);
  if (err) d->freeError(err);
  d->freeContext(cr);
  d->unref(h);
  std::string png;
  bool encoded = drawn && d->writePNG(surface, appendPNG, &png) == CAIRO_STATUS_SUCCESS;
  d->freeSurface(surface);
  if (!encoded) throw kit::Error("could not render this SVG");
  return png;
}

int RenderSVGChild() {
  // Nothing of the drawing's warnings reaches the daemon's log.
  if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, 2);
    ::close(null);
  }
  rlimit cpu{childCPUSeconds, childCPUSeconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  if (limitMemory) {
    rlimit mem{childMemory, childMemory};
    ::setrlimit(RLIMIT_AS, &mem);
  }
  std::string doc;
  char buf[65536];
  for (;;) {
    ssize_t n = kit::ReadSome(0, buf, sizeof buf);
    if (n <= 0) break;
    doc.append(buf, static_cast<size_t>(n));
    if (doc.size() > svgLimit) {
      writeOut("ESVG is too large to preview");
      return 0;
    }
  }
  try {
    std::string png = rasterizeSVG(doc);
    writeOut("P");
    writeOut(png);
  } catch (const std::exception& e) {
    writeOut(std::string("E") + e.what());
  }
  return 0;
}

std::string renderSVG(const kit::Context& ctx, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw kit::SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) throw kit::Error("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > svgLimit) throw kit::Error("SVG is too large to preview");
  std::string doc;
  {
    kit::Fd fd = openFile(path, O_RDONLY | O_CLOEXEC);
    doc.resize(svgLimit);
    size_t got = 0;
    while (got < doc.size()) {
      ssize_t n = kit::ReadSome(fd.get(), doc.data() + got, doc.size() - got);
      if (n < 0) throw kit::SysError("read", path, errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    doc.resize(got);
  }

  auto opts = svgChild();
  opts.pipeStderr = false;
  auto child = kit::proc::Process::Start(opts);
  auto [limited, cancel] = kit::WithTimeout(ctx, renderTime);
  auto reg = limited.OnCancel([&] { child->Signal(SIGKILL); });
  std::string out;
  kit::IgnoreFailure("a child that went away early is caught by its status below", [&] {
    child->Stdin().Write(doc);
    child->Stdin().Close();
    char buf[65536];
    size_t n;
    while ((n = child->Stdout().Read(buf, sizeof buf)) > 0) {
      out.append(buf, n);
      if (out.size() > pngLimit) {
        child->Signal(SIGKILL);
        break;
      }
    }
  });
  kit::proc::ExitStatus status;
  kit::IgnoreFailure("a child that cannot be waited for counts as failed",
                     [&] { status = child->Wait(kit::Context::Background()); });
  reg.reset();
  if (!status.Success() || out.empty() || out.size() > pngLimit) throw kit::Error("could not render this SVG");
  if (out[0] == 'E') throw kit::Error(out.substr(1));
  if (out[0] != 'P') throw kit::Error("could not render this SVG");
  return out.substr(1);
}

}  // namespace qorv::hostfs
