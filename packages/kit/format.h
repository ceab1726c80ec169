#pragma once
// Texts that peers and tests compare to the byte: Go's %q quoting, Go's duration text and
// RFC 3339 times.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

// Quote gives s in double quotes with Go's escapes: \" \\ \a \b \f \n \r \t \v, \xNN for bytes
// that are not UTF-8, \uNNNN or \UNNNNNNNN for runes that do not print; printable runes stay.
std::string Quote(std::string_view s);

// Decodes one rune at s[i] the way Go's utf8.DecodeRuneInString does: an invalid sequence
// gives U+FFFD with width 1.
struct Rune {
  char32_t r;
  int width;
};
Rune DecodeRune(std::string_view s, size_t i);
// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrint(char32_t r);
// Appends the UTF-8 form of r (U+FFFD for a surrogate or a value past U+10FFFF).
void AppendUTF8(std::string& out, char32_t r);
// The longest start of s of at most n bytes that ends at a whole character.
std::string_view CutUTF8(std::string_view s, size_t n);
// The longest end of s of at most n bytes that starts at a whole character.
std::string_view TailUTF8(std::string_view s, size_t n);
// s without the bytes that are not part of a valid UTF-8 sequence.
std::string ValidUTF8(std::string_view s);

// FormatDuration gives d as Go's time.Duration.String: "0s", "1.5s", "1m0s", "2h0m0s", "500µs".
std::string FormatDuration(std::chrono::nanoseconds d);
// ParseDuration reads Go's duration syntax ("300ms", "1h30m", "-1.5h"); throws kit::Error
// with Go's texts ("time: invalid duration \"x\"").
std::chrono::nanoseconds ParseDuration(std::string_view s);

// Go's zero time, January 1 of year 1 UTC, lies outside what a time_point holds; this stands
// for it. FormatTime writes it as "0001-01-01T00:00:00Z" and ParseTime reads that text back to it.
constexpr std::chrono::system_clock::time_point ZeroTime() { return std::chrono::system_clock::time_point::min(); }
constexpr bool IsZeroTime(std::chrono::system_clock::time_point t) { return t == ZeroTime(); }

// FormatTime gives t in UTC as RFC 3339 with up to nine fraction digits, trailing zeros cut
// ("2024-05-01T10:20:30.5Z").
std::string FormatTime(std::chrono::system_clock::time_point t);
// ParseTime reads RFC 3339 with a "Z" or a numeric offset and an optional fraction; throws
// kit::Error (kind Invalid) on anything else, and for a time a time_point cannot hold (before
// 1678 or after 2261) other than the zero time.
std::chrono::system_clock::time_point ParseTime(std::string_view s);
// RFC 3339 in the local time zone with its offset ("Z" when the offset is zero): whole seconds,
// or with the fraction (trailing zeros cut) when withFraction.
std::string FormatLocalTime(std::chrono::system_clock::time_point t, bool withFraction = false);
// The same for a fixed offset east of UTC in seconds.
std::string FormatTimeAt(std::chrono::system_clock::time_point t, int offsetSeconds, bool withFraction);
// The local date and time as "2006/01/02 15:04:05" (the logger's stamp).
std::string FormatLocalStamp(std::chrono::system_clock::time_point t);

// FormatLayout writes t by a Go layout, the reference time Mon Jan 2 15:04:05 MST 2006 written
// as wanted: "2006" "06" "01" "1" "Jan" "January" "02" "2" "_2" "15" "03" "3" "04" "4" "05" "5"
// "PM" "pm" "Mon" "Monday" "MST" "Z07:00" "Z0700" "Z07" "-07:00" "-0700" "-07", and fractions
// ".000" (fixed) or ".999" (trailing zeros cut; "," also starts one). Other text stays as it is.
enum class TimeZone { UTC, Local };
std::string FormatLayout(std::chrono::system_clock::time_point t, std::string_view layout, TimeZone zone = TimeZone::UTC);

// FormatFloat gives v as Go's %v does for a float64: the shortest text that reads back, in
// exponent form ("1e+06", "1.5e-05") below 1e-4 and from 1e+06 on; "NaN", "+Inf", "-Inf".
std::string FormatFloat(double v);

}  // namespace kit
