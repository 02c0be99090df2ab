#pragma once
// Small files of the program's own (the chosen server, the zoom) written whole or not at all.
#include <filesystem>
#include <string>

namespace pellwick::platform {

// Writes through a temporary file in the same folder and renames it over the target, so that a crash
// never leaves a half-written file behind. False when it could not be written; the target is then as it was.
bool write_file_atomically(const std::filesystem::path& target, const std::string& content);

}  // namespace pellwick::platform
