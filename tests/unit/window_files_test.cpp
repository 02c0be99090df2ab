// The files the window writes for the user: downloads under safe, unique names, and the kept zoom.
#include <gtest/gtest.h>

#include "pellwick/platform/download_names.h"
#include "pellwick/platform/zoom_setting.h"
#include "tests/support/temp_dir.h"

namespace pellwick::platform {
namespace {

TEST(DownloadNames, SuggestedNamesAreMadeSafe) {
    // Only the part after the last slash of either kind survives, leading dots go, and control
    // characters are dropped. Each of ?<>:|"* becomes "_", trailing dots and spaces are cut, and
    // "download" stands in when nothing is left. CON, NUL and COM with one digit get a leading "_"
    // in any case and with any extension.
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {".bashrc", "bashrc"},
        {"...hidden.txt", "hidden.txt"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"what?<is>:this|\"*.txt", "what__is__this___.txt"},
        {"trailing. . ", "trailing"},
        {"", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"COM1.log", "_COM1.log"},
        {"COM10.log", "COM10.log"},
        {"consent.pdf", "consent.pdf"},
        {"Zeugnis für Jörg.pdf", "Zeugnis für Jörg.pdf"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_file_name(suggested), safe) << suggested;
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
    std::string stem;
    // 150 two-byte characters plus ".pdf" make 304 bytes, so the stem must be cut to fit in 200
    // bytes without splitting a character.
    for (int i = 0; i < 150; ++i) stem += "\xc3\xa9";  // é, two bytes each
    const auto name = safe_file_name(stem + ".pdf");
    EXPECT_LE(name.size(), 200u);
    EXPECT_TRUE(name.ends_with("\xc3\xa9.pdf")) << "cut between characters, extension kept";
}

TEST(DownloadNames, NumberedNamesGoBeforeTheExtension) {
    EXPECT_EQ(numbered_name("report.pdf", 0), "report.pdf");
    EXPECT_EQ(numbered_name("report.pdf", 1), "report (1).pdf");
    // Only the last extension goes after the number.
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_name("README", 3), "README (3)");
}

TEST(DownloadNames, AFinishedFileTakesTheFirstFreeNameAndReplacesNothing) {
    test::TempDir folder;
    test::write_file(folder / "notes.txt", "mine");
    test::write_file(folder / "notes (1).txt", "mine too");
    const auto temporary = temporary_download_path(folder.path(), "notes.txt");
    EXPECT_EQ(temporary.parent_path(), folder.path());
    // The temporary name starts with a dot and the wanted name, and it sits in the same folder.
    EXPECT_TRUE(temporary.filename().string().starts_with(".notes.txt."));
    test::write_file(temporary, "downloaded");

    // notes.txt and notes (1).txt are taken, so the move lands on notes (2).txt, and the existing
    // files keep their text.
    EXPECT_EQ(move_to_free_name(temporary, folder.path(), "notes.txt"), folder / "notes (2).txt");
    EXPECT_EQ(test::read_file(folder / "notes (2).txt"), "downloaded");
    EXPECT_EQ(test::read_file(folder / "notes.txt"), "mine");
    EXPECT_EQ(test::read_file(folder / "notes (1).txt"), "mine too");
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_THROW(move_to_free_name(temporary, folder.path(), "notes.txt"), std::filesystem::filesystem_error)
        << "a temporary file that is gone";
}

TEST(ZoomSetting, StepsFollowTheListedLevels) {
    struct Case {
        double from;
        ZoomStep step;
        double to;
    };
    const Case cases[] = {
        {1.0, ZoomStep::in, 1.1},   {1.1, ZoomStep::in, 1.25}, {1.0, ZoomStep::out, 0.9},
        {0.9, ZoomStep::out, 0.8},  {3.0, ZoomStep::in, 3.0},  {0.5, ZoomStep::out, 0.5},
        {1.2, ZoomStep::in, 1.25},  {1.2, ZoomStep::out, 1.1}, {2.5, ZoomStep::reset, 1.0},
        {9.0, ZoomStep::out, 3.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(next_zoom(c.from, c.step), c.to) << c.from;
}

TEST(ZoomSetting, KeptInAFileThatOnlyAValidLevelComesBackFrom) {
    test::TempDir folder;
    const auto file = folder / "zoom.txt";
    EXPECT_FALSE(read_zoom(file)) << "no file";
    ASSERT_TRUE(write_zoom(file, 1.25));
    EXPECT_EQ(test::read_file(file), "1.25\n");
    EXPECT_EQ(read_zoom(file), 1.25);
    // Refused: empty text, text that is not a number, a comma, trailing text, 0.1 and 7 outside
    // the range, nan, and a negative.
    for (const char* text : {"", "big", "1,25", "1.25x", "0.1", "7", "nan", "-1"}) {
        test::write_file(file, text);
        EXPECT_FALSE(read_zoom(file)) << text;
    }
    EXPECT_FALSE(write_zoom(folder / "missing" / "zoom.txt", 1.1)) << "no folder";
}

}  // namespace
}  // namespace pellwick::platform
