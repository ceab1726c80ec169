// The drawing library of SVG previews is not part of Windows: previews are refused there.
#include "packages/kit/error.h"
#include "qorv-base/internal/hostfs/svg.h"

namespace qorv::hostfs {

namespace {

constexpr const char* noPreview = "SVG previews are not available on Windows";

}  // namespace

std::function<kit::proc::Options()> svgChild = [] { return kit::proc::Options{}; };

std::string rasterizeSVG(std::string_view) { throw kit::Error(noPreview); }

std::string renderSVG(const kit::Context&, const std::string&) { throw kit::Error(noPreview); }

int RenderSVGChild() { return 1; }

}  // namespace qorv::hostfs
