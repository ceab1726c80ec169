// Boost.JSON and Boost.URL are header-only in the Windows build; this is their one compiled copy.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
