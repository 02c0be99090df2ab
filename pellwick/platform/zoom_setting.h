#pragma once
// The page zoom the user chose (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+wheel), in steps as a browser takes
// them, kept for the next start in a small file of the program's own.
#include <filesystem>
#include <optional>

namespace pellwick::platform {

enum class ZoomStep { in, out, reset };

inline constexpr double ZOOM_LEVELS[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The level after a step from `current`: the next listed level up or down (a level between two moves to
// the nearer one in that direction), staying at the ends; 1 on a reset.
double next_zoom(double current, ZoomStep step);

// The level kept in the file; nothing when there is none or it is not a level within the listed range.
std::optional<double> read_zoom(const std::filesystem::path& file);
// Keeps the level, written whole or not at all. False when it could not be written.
bool write_zoom(const std::filesystem::path& file, double level);

}  // namespace pellwick::platform
