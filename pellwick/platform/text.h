#pragma once
// Small text helpers that every module shares. ASCII only: the texts they serve (addresses, header names,
// settings, program output) are compared and cleaned byte by byte, never by the user's locale.
#include <filesystem>
#include <string>
#include <string_view>

namespace pellwick::platform {

// Blanks, tabs and line breaks.
inline constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

// The text without white space at either end.
std::string_view trim(std::string_view text);
// The text with A-Z turned into a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);
// The text safe inside HTML or XML, as character data or a quoted attribute: & < > " ' escaped.
std::string html_escape(std::string_view text);

// A file name or path given in UTF-8 (a server's suggestion, a setting) as a path, and a path as UTF-8 text:
// the same bytes on POSIX; on Windows wide text, never the ANSI code page, which loses what it can't show.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace pellwick::platform
