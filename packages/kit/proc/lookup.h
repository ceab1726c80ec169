#pragma once
// The program lookup that both systems' process layers share; each gives its own separators
// and its own test of a candidate file.
#include <functional>
#include <string>
#include <string_view>

namespace kit::proc::detail {

// A candidate path to the file it names ("" when there is none: the Windows side also tries
// the name with each of PATHEXT's extensions).
using Finder = std::function<std::string(const std::string&)>;

// found for name in each folder of list in turn (entries split by listSep; an empty entry is
// the current folder, joined to name by dirSep); its first answer, else "".
std::string SearchList(const std::string& name, std::string_view list, char listSep, char dirSep, const Finder& found);

// LookPath in Go's words: a name with a folder part stands as asGiven finds it, else
// exec: "name": <missing>; a bare name is searched for in the parent's PATH (SearchList over
// inPath), else exec: "name": executable file not found in <pathName>.
std::string LookPath(const std::string& name, bool hasFolder, const Finder& asGiven, char listSep, char dirSep,
                     const Finder& inPath, std::string_view missing, std::string_view pathName);

}  // namespace kit::proc::detail
