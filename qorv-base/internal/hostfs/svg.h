#pragma once
// PNG previews of SVG drawings. The drawing is parsed and drawn in a child process with a time
// and memory limit, so a hostile file can break or stall only that child.
#include <functional>
#include <string>
#include <string_view>

#include "packages/kit/context.h"
#include "packages/kit/proc/process.h"

namespace qorv::hostfs {

// The hidden word that makes the program the preview child.
inline constexpr const char* kRenderSVGWord = "__render-svg";

// The PNG of the SVG file at path. Throws "not a regular file", "SVG is too large to preview",
// "not an SVG document", "could not parse this SVG", "could not render this SVG" or the
// system's failure to examine the file.
std::string renderSVG(const kit::Context& ctx, const std::string& path);

// How the child is started: this program with the hidden word; replaceable in tests.
extern std::function<kit::proc::Options()> svgChild;

// The child's side: the drawing on standard input, 'P' and the PNG or 'E' and the failure's
// text on standard output. Returns the exit status.
int RenderSVGChild();

// Whether the document's first element is an svg element (read leniently).
bool isSVGDocument(std::string_view doc);

// Draws a document as PNG in this process: the view box scaled down to at most 2048 pixels on
// its longer side (512 by 512 without one).
std::string rasterizeSVG(std::string_view doc);

}  // namespace qorv::hostfs
