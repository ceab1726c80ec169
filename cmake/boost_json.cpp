// Boost.JSON is header-only in the Windows build; this is its one compiled copy.
#include <boost/json/src.hpp>
