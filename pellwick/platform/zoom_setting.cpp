/*
 * Steps the page zoom through the fixed ZOOM_LEVELS table and keeps the chosen level in a one-line
 * text file. next_zoom compares with a small slack so a level read back from text still matches
 * its table entry. read_zoom accepts only a whole first line holding a number within the table's
 * range. write_zoom writes the shortest round-trip form plus a newline through
 * write_file_atomically.
 */
#include "pellwick/platform/zoom_setting.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "pellwick/platform/atomic_file.h"

namespace pellwick::platform {
namespace {

// Levels read back from text are compared with this much slack.
constexpr double SLACK = 1e-6;

}  // namespace

double next_zoom(double current, ZoomStep step) {
    switch (step) {
    case ZoomStep::reset:
        return 1.0;
    case ZoomStep::in:
        // From 1.0, 1.0 is not above 1.0 + SLACK, so 1.1 is returned; from 1.05 it is also 1.1.
        for (const double level : ZOOM_LEVELS)
            if (level > current + SLACK) return level;
        // Nothing lies above, as from 3.0, so the top level stays.
        return std::end(ZOOM_LEVELS)[-1];
    case ZoomStep::out:
        for (auto level = std::rbegin(ZOOM_LEVELS); level != std::rend(ZOOM_LEVELS); ++level)
            if (*level < current - SLACK) return *level;
        return ZOOM_LEVELS[0];
    }
    return 1.0;
}

std::optional<double> read_zoom(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    double level = 0;
    // Not the locale's number format: a file written under one locale is read under any other.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    // Anything after the number is refused, such as "1.5x" or the '\r' left by a line ending
    // getline does not strip.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(level >= ZOOM_LEVELS[0] - SLACK && level <= std::end(ZOOM_LEVELS)[-1] + SLACK)) return std::nullopt;
    return level;
}

bool write_zoom(const std::filesystem::path& file, double level) {
    char text[32];
    const auto [end, error] = std::to_chars(std::begin(text), std::end(text), level);
    if (error != std::errc()) return false;
    return write_file_atomically(file, std::string(text, end) + "\n");
}

}  // namespace pellwick::platform
