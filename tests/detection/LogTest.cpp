/*
 * Tests TLog, which writes a scan log as HTML pages named "<profile>_Log_Page<n>.html" in the
 * Halcyra folder under XDG_DATA_HOME. The fixture points XDG_DATA_HOME at a fresh temporary folder
 * for each test and restores it afterwards. Each test builds a log in an inner scope: it calls
 * WriteSummary, adds AddFile/AddChange pairs, and calls finish(), which returns an empty string on
 * success or the error text. The pages are read back only after the log is destroyed. Further
 * tests cover the static helpers LogFileName, DeleteLogs, RenameLogs, HasLogs and ViewLog, which
 * find pages by the same naming rule.
 */
#include "detection/Log.h"

#include "base/Product.h"
#include "platform/UiServices.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using halcyra::DisplayDateTimeFormat;
using halcyra::LogLocale;
using halcyra::TLog;

namespace {

constexpr std::int64_t kStart = 1709557323; // 2024-03-04 13:02:03
// Every table on a page opens with this exact tag, so tests splice it into the text they expect.
const std::string kTable = "<table border=\"1\" cellpadding=\"1\" cellspacing=\"0\" style=\"border-collapse: "
                           "collapse\" bordercolor=\"#C0C0C0\" width=\"100%\" bordercolorlight=\"#C0C0C0\" "
                           "bordercolordark=\"#C0C0C0\">";

// A locale that is not installed fails the test, but the current format is used instead so the
// later checks still run. The separator is the decimal mark used in percentages.
LogLocale localeOf(const std::string& name, const std::string& separator) {
    const auto format = DisplayDateTimeFormat::forLocale(name);
    if (!format)
        ADD_FAILURE() << "locale " << name << " is not installed (scripts/setup installs locales-all)";
    return {format ? *format : DisplayDateTimeFormat::current(), separator};
}

LogLocale plainLocale() {
    // The "C" locale with a dot gives the date and number forms that the byte-exact expectations
    // are written in.
    return localeOf("C", ".");
}

std::string readFile(const std::string& path) {
    // Read in binary so CR LF pairs reach the comparisons unchanged; a page that does not exist
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    // The search resumes after the end of each match, so matches never overlap: "aaaa" holds "aa"
    // twice, not three times.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

std::size_t rowsOf(const std::string& page) {
    // The header cell reads `<td width="70%" bgcolor=...>`, which does not match this piece, so
    // only file rows are counted.
    return countOf(page, "<td width=\"70%\">");
}

// `text` with every LF turned into the CR LF the pages use.
std::string crlf(std::string_view text) {
    // Example: "a\nb" becomes "a\r\nb". An existing CR is not doubled, because only LF is
    // expanded.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void addRows(TLog& log, int count) {
    for (int i = 1; i <= count; ++i) {
        // Row i names "/fi.txt", so tests can find a given row, such as "/f2001.txt", by its
        // number.
        log.AddFile("/f" + std::to_string(i) + ".txt");
        log.AddChange("Created", TLog::ChangeStyle::Plain);
    }
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place; the ASSERT stops the test before a failed name could
        // be used.
        char pattern[] = "/tmp/halcyra-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // The old value is kept only if one was set, so TearDown can tell "unset" apart from
        // "set".
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_oldDataHome = old;
        setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        // Pages are expected in "<XDG_DATA_HOME>/Halcyra/"; the trailing slash lets page names be
        // appended directly.
        m_folder = m_root + "/Halcyra/";
    }

    void TearDown() override {
        // The environment is restored before the folder is removed, whether or not the test set
        // one before.
        m_oldDataHome ? setenv("XDG_DATA_HOME", m_oldDataHome->c_str(), 1) : unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(m_root);
    }

    std::string page(const std::string& profile, int n) const {
        return readFile(m_folder + profile + "_Log_Page" + std::to_string(n) + ".html");
    }

    bool pageExists(const std::string& profile, int n) const {
        return std::filesystem::exists(m_folder + profile + "_Log_Page" + std::to_string(n) + ".html");
    }

    void makePage(const std::string& profile, int n, const std::string& text) const {
        // The folder is created here because a test may plant pages before any TLog has created
        // it.
        std::filesystem::create_directories(m_folder);
        std::ofstream(m_folder + profile + "_Log_Page" + std::to_string(n) + ".html") << text;
    }

    // Names in the data folder, to prove that no temporary file is left behind.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted before being compared with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_root;
    std::string m_folder;
    // An optional, so a value that was set but empty is restored instead of being unset.
    std::optional<std::string> m_oldDataHome;
};

} // namespace

TEST_F(LogTest, OnePageLogIsWrittenByteForByte) {
    {
        // The finish time is 75 seconds after the start, giving "(75 secs)"; 3 rows are announced;
        // false shows as "Unattended? No".
        TLog log("Daily", "/home/user/docs", kStart, kStart + 75, 3, false, plainLocale());
        // Here all = 4 and excluded = 1, so not excluded = 3 (75%). The per-kind counts are shares
        // of those 3: 1 of 3 gives 33.33%. Kinds with a zero count get no row at all.
        log.WriteSummary(1, 1, 0, 0, 0, 1, 4, 1);
        log.AddFile("/a.txt");
        log.AddChange("Contents ", TLog::ChangeStyle::Plain);
        log.AddFile("/b.txt");
        // RedBold wraps the change text in a red font and bold tags on lines of their own, and the
        // text keeps its trailing space.
        log.AddChange("Cannot read ", TLog::ChangeStyle::RedBold);
        log.AddFile("/new.txt");
        log.AddChange("Created", TLog::ChangeStyle::Plain);
        // The inner scope ends the log before the page is read.
        EXPECT_EQ(log.finish(), "");
    }
    const std::string expected = crlf(R"(<html>
<meta http-equiv="Content-Language" content="en-us">
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<title>Halcyra v2.1.3 Log</title>
</head>
<body>
<h1 align="center"><span style="font-weight: 400; text-decoration: underline">
Halcyra v2.1.3 Log<br>
Daily<br>
Page 1 of 1</span></h1>
<br>
)" + kTable + R"(
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Scan started at</b></td>
<td width="75%">2024-03-04 13:02:03</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Scan finished at</b></td>
<td width="75%">2024-03-04 13:03:18 (75 secs)</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Profile</b></td>
<td width="75%">Daily</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Directory</b></td>
<td width="75%">/home/user/docs</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Unattended?</b></td>
<td width="75%">No</td>
</tr>
</table><br>
)" + kTable + R"(
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Files changed (all)</b></td>
<td width="75%">4</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Files changed (excluded)</b></td>
<td width="75%">1 (25%)</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Files changed (not excluded)</b></td>
<td width="75%">3 (75%)</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Contents changed</b></td>
<td width="75%">1 (33.33%)</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><b>Created/new</b></td>
<td width="75%">1 (33.33%)</td>
</tr>
<tr>
<td width="25%" bgcolor="#C0C0C0"><font color="#FF0000"><b>Cannot compute hash</b></font></td>
<td width="75%"><font color="#FF0000">1 (33.33%)</font></td>
</tr>
</table><br>
)" + kTable + R"(
<tr>
<td width="70%" bgcolor="#C0C0C0"><b>Filename</b></td>
<td width="30%" bgcolor="#C0C0C0"><b>Changed</b></td>
</tr>
<tr>
<td width="70%">/a.txt</td>
<td width="30%">
Contents 
</td></tr>
<tr>
<td width="70%">/b.txt</td>
<td width="30%">
<font color="#FF0000"><b>
Cannot read 
</b></font>
</td></tr>
<tr>
<td width="70%">/new.txt</td>
<td width="30%">
Created
</td></tr>
</table><br>
<br>
)" + kTable + R"(
<tr>
<td>
<font size="2">Report produced by <A href=")" +
                                      std::string(halcyra::kProductHomePage) +
                                      R"(">Halcyra v2.1.3</A></font>&nbsp;
</td></tr></table>
</body></html>
)");
    EXPECT_EQ(page("Daily", 1), expected);
    // Three rows fit on one page, so no page 2 may exist.
    EXPECT_FALSE(pageExists("Daily", 2));
}

TEST_F(LogTest, RunWithoutChangesGivesOnePageWithTheNote) {
    // Pages left by an earlier run under the same profile.
    makePage("Daily", 1, "old");
    makePage("Daily", 2, "old");
    makePage("Daily", 3, "old");
    {
        // Start equals finish, giving "(0 secs)", and true gives "Unattended? Yes".
        TLog log("Daily", "/data", kStart, kStart, 0, true, plainLocale());
        log.WriteSummary(0, 0, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(log.finish(), "");
    }
    const std::string first = page("Daily", 1);
    EXPECT_NE(first.find("Page 1 of 1</span></h1>\r\n<br>\r\n"), std::string::npos);
    EXPECT_NE(first.find("<td width=\"75%\">Yes</td>"), std::string::npos);
    EXPECT_NE(first.find("(0 secs)"), std::string::npos);
    // With no changes, the file table is opened and closed empty, and the note follows it.
    EXPECT_NE(first.find(kTable + "\r\n</table><br>\r\nNo changes were found<BR>\r\n<br>\r\n"),
              std::string::npos);
    EXPECT_EQ(rowsOf(first), 0u);
    // A single page links to no other page of the profile.
    EXPECT_EQ(first.find("href=\"Daily"), std::string::npos);
    // The run's old pages are gone.
    EXPECT_FALSE(pageExists("Daily", 2));
    EXPECT_FALSE(pageExists("Daily", 3));
}

TEST_F(LogTest, FullPagesAnnounceNoExtraPage) {
    // 2000 rows, then 4000, then 2000 again. The third round must remove the second round's page
    // 2.
    for (const int pages : {1, 2, 1}) { // a shorter log removes the old pages after its own
        const int rows = 2000 * pages;
        {
            TLog log("Daily", "/data", kStart, kStart, rows, false, plainLocale());
            log.WriteSummary(0, rows, 0, 0, 0, 0, rows, 0);
            addRows(log, rows);
            EXPECT_EQ(log.finish(), "");
        }
        const std::string of = " of " + std::to_string(pages) + "</span>";
        for (int n = 1; n <= pages; ++n) {
            // A page holding exactly 2000 rows is full, yet no empty next page is started or
            // announced.
            EXPECT_EQ(rowsOf(page("Daily", n)), 2000u) << rows;
            EXPECT_NE(page("Daily", n).find("Page " + std::to_string(n) + of), std::string::npos) << rows;
            // No page may link to a page 3, which would not exist.
            EXPECT_EQ(page("Daily", n).find("Page3"), std::string::npos) << rows;
        }
        EXPECT_FALSE(pageExists("Daily", pages + 1));
    }
}

TEST_F(LogTest, TheRowAfterTwoThousandStartsPageTwo) {
    {
        TLog log("Daily", "/data", kStart, kStart, 2001, false, plainLocale());
        log.WriteSummary(0, 2001, 0, 0, 0, 0, 2001, 0);
        // 2001 rows: rows 1 to 2000 fill page 1 and row 2001 opens page 2.
        addRows(log, 2001);
        EXPECT_EQ(log.finish(), "");
    }
    const std::string first = page("Daily", 1);
    const std::string second = page("Daily", 2);
    const std::string next = "<a href=\"Daily_Log_Page2.html\"><b>Next Page &gt;</b></a><br>\r\n<br>\r\n";
    const std::string previous =
        "<a href=\"Daily_Log_Page1.html\"><b>&lt; Previous Page</b></a>&nbsp;&nbsp;&nbsp;<br>\r\n<br>\r\n";
    EXPECT_EQ(rowsOf(first), 2000u);
    EXPECT_EQ(rowsOf(second), 1u);
    EXPECT_NE(first.find("Page 1 of 2"), std::string::npos);
    EXPECT_NE(second.find("Page 2 of 2"), std::string::npos);
    // The navigation link appears twice on each page, above the rows and below them.
    EXPECT_EQ(countOf(first, next), 2u); // at the top and at the bottom
    EXPECT_EQ(countOf(first, "Previous Page"), 0u);
    EXPECT_EQ(countOf(second, previous), 2u);
    EXPECT_EQ(countOf(second, "Next Page"), 0u);
    // Only page 1 has the information table, and two pages list no "Pages:" line.
    EXPECT_NE(first.find("Scan started at"), std::string::npos);
    EXPECT_EQ(second.find("Scan started at"), std::string::npos);
    EXPECT_EQ(first.find("Pages: "), std::string::npos);
    EXPECT_EQ(second.find("Pages: "), std::string::npos);
    // The last row of page 1 closes its table before the footer; page 2 opens a new one.
    EXPECT_NE(first.find("<td width=\"70%\">/f2000.txt</td>"), std::string::npos);
    // Page 2 starts with a fresh table whose header row is repeated before its single row.
    EXPECT_NE(second.find(kTable + "\r\n<tr>\r\n<td width=\"70%\" bgcolor=\"#C0C0C0\"><b>Filename</b></td>"),
              std::string::npos);
    EXPECT_NE(second.find("<td width=\"70%\">/f2001.txt</td>"), std::string::npos);
    EXPECT_FALSE(pageExists("Daily", 3));
}

TEST_F(LogTest, ThreeOrMorePagesListEveryPage) {
    {
        // 4001 rows make three pages: 2000 + 2000 + 1.
        TLog log("Daily", "/data", kStart, kStart, 4001, false, plainLocale());
        log.WriteSummary(0, 4001, 0, 0, 0, 0, 4001, 0);
        addRows(log, 4001);
        EXPECT_EQ(log.finish(), "");
    }
    const std::string pages = "Pages: <a href=\"Daily_Log_Page1.html\"><b>1</b></a>&nbsp;"
                              "<a href=\"Daily_Log_Page2.html\"><b>2</b></a>&nbsp;"
                              "<a href=\"Daily_Log_Page3.html\"><b>3</b></a>&nbsp;<br>\r\n";
    for (int n = 1; n <= 3; ++n) {
        const std::string text = page("Daily", n);
        // From three pages on, each page lists every page, once at the top and once at the bottom.
        EXPECT_EQ(countOf(text, pages), 2u) << n;
        EXPECT_NE(text.find("Page " + std::to_string(n) + " of 3</span>"), std::string::npos) << n;
    }
    // A middle page has both links on one line, followed by the page list.
    EXPECT_NE(page("Daily", 2)
                  .find("<a href=\"Daily_Log_Page1.html\"><b>&lt; Previous Page</b></a>&nbsp;&nbsp;"
                        "&nbsp;<a href=\"Daily_Log_Page3.html\"><b>Next Page &gt;</b></a><br>\r\n" +
                        pages + "<br>\r\n"),
              std::string::npos);
    EXPECT_EQ(rowsOf(page("Daily", 1)), 2000u);
    EXPECT_EQ(rowsOf(page("Daily", 2)), 2000u);
    EXPECT_EQ(rowsOf(page("Daily", 3)), 1u);
    EXPECT_FALSE(pageExists("Daily", 4));
}

TEST_F(LogTest, PercentagesUseFourSignificantDigits) {
    {
        // The summaries are written one after another into one log; each asserted value below
        // comes from one of them.
        TLog log("Daily", "/data", kStart, kStart, 0, false, plainLocale());
        // All = 3, excluded = 1: 1 of 3 is 33.33% and the 2 not excluded are 66.67%, both rounded
        // to four significant digits.
        log.WriteSummary(0, 0, 0, 0, 0, 0, 3, 1);
        // All = 8, excluded = 1: 12.5% and 87.5%, with trailing zeros dropped. The 7 changed
        // contents are 7 of the 7 not excluded, so 100%.
        log.WriteSummary(7, 0, 0, 0, 0, 0, 8, 1);
        // 1 of 2000000 is 0.00005%, written out in full; all 2000000 are not excluded, so 100%.
        log.WriteSummary(1, 0, 0, 0, 0, 0, 2000000, 0);
        // 1 of 200000000 is 5E-7%, printed in exponent form and in red because it is the
        // cannot-compute-hash count.
        log.WriteSummary(0, 0, 0, 0, 0, 1, 200000000, 0);
        log.WriteSummary(0, 0, 0, 0, 0, 0, 2, 2);
        EXPECT_EQ(log.finish(), "");
    }
    const std::string text = page("Daily", 1);
    for (const char* value :
         {"1 (33.33%)", "2 (66.67%)", "1 (12.5%)", "7 (87.5%)", "7 (100%)", "1 (0.00005%)", "2000000 (100%)"})
        EXPECT_NE(text.find("<td width=\"75%\">" + std::string(value) + "</td>"), std::string::npos) << value;
    EXPECT_NE(text.find("<td width=\"75%\"><font color=\"#FF0000\">1 (5E-7%)</font></td>"),
              std::string::npos);
}

TEST_F(LogTest, UserLocaleGivesCommaAndLocalDatesAndSecondsAreAbsolute) {
    {
        // The finish time is an hour before the start, yet the duration shows as a positive 3600
        // secs. The German locale gives day.month.year dates and a comma in percentages.
        TLog log("Daily", "/data", kStart, kStart - 3600, 0, false, localeOf("de_DE.UTF-8", ","));
        log.WriteSummary(0, 0, 0, 0, 0, 0, 3, 1);
        EXPECT_EQ(log.finish(), "");
    }
    const std::string text = page("Daily", 1);
    EXPECT_NE(text.find("<td width=\"75%\">1 (33,33%)</td>"), std::string::npos);
    EXPECT_NE(text.find("<td width=\"75%\">2 (66,67%)</td>"), std::string::npos);
    EXPECT_NE(text.find("<td width=\"75%\">04.03.2024 13:02:03</td>"), std::string::npos);
    EXPECT_NE(text.find("<td width=\"75%\">04.03.2024 12:02:03 (3600 secs)</td>"), std::string::npos);
}

TEST_F(LogTest, NamesAreEscapedAndLinksEncoded) {
    // The profile holds &, quotes and <, so it tests the title, the information table and the page
    // links.
    const std::string profile = "R&D \"x\" <1>";
    {
        // 2001 rows are announced and added (5 here plus 1996 below), so page 2 exists and page 1
        // carries a Next link built from the profile name.
        TLog log(profile, "/srv/<b>&'", kStart, kStart, 2001, false, plainLocale());
        log.AddFile("/<script>alert(1)</script>");
        log.AddChange("Created", TLog::ChangeStyle::Plain);
        log.AddFile("/a&b");
        log.AddChange("<i>", TLog::ChangeStyle::RedBold);
        log.AddFile("/caf\xC3\xA9 \xE2\x82\xAC");
        log.AddChange("Created", TLog::ChangeStyle::Plain);
        // Stray bytes that cannot be shown as text appear as their hex value in angle brackets, as
        // the expectations below show.
        log.AddFile("/bad\xFFname\xC3");
        log.AddChange("Created", TLog::ChangeStyle::Plain);
        // Line breaks inside a name become "<0A>" and "<0D>", so a name cannot split a page line.
        log.AddFile("/line\nbreak\r");
        log.AddChange("Created", TLog::ChangeStyle::Plain);
        addRows(log, 1996);
        EXPECT_EQ(log.finish(), "");
    }
    // The raw forms of the markup in the names must not appear anywhere on the page; only escaped
    // forms may.
    const std::string first = page(profile, 1);
    EXPECT_EQ(first.find("<script>"), std::string::npos);
    EXPECT_EQ(first.find("<1>"), std::string::npos);
    EXPECT_EQ(first.find("<i>"), std::string::npos);
    // '<' shows as "<3C>", as in the data files, so no name can pass for another's escaped form.
    for (const std::string& piece : std::vector<std::string>{
             "R&amp;D &quot;x&quot; &lt;3C&gt;1&gt;<br>\r\n",
             "<td width=\"75%\">R&amp;D &quot;x&quot; &lt;3C&gt;1&gt;</td>",
             "<td width=\"75%\">/srv/&lt;3C&gt;b&gt;&amp;&#39;</td>",
             "/&lt;3C&gt;script&gt;alert(1)&lt;3C&gt;/script&gt;</td>", "<td width=\"70%\">/a&amp;b</td>",
             "<b>\r\n&lt;3C&gt;i&gt;\r\n</b>", "/caf\xC3\xA9 \xE2\x82\xAC</td>",
             "/bad&lt;FF&gt;name&lt;C3&gt;</td>", "/line&lt;0A&gt;break&lt;0D&gt;</td>",
             "<a href=\"R%26D%20%22x%22%20%3C1%3E_Log_Page2.html\"><b>Next Page &gt;</b></a>"})
        EXPECT_NE(first.find(piece), std::string::npos) << piece;
    // Every line ends in CR LF and no name breaks a line.
    EXPECT_EQ(countOf(first, "\n"), countOf(first, "\r\n"));
    // With every CR counted as part of a CR LF, a name's own CR cannot have survived unescaped.
    EXPECT_EQ(countOf(first, "\r"), countOf(first, "\r\n"));
    // 16 is the length of "</body></html>\r\n": 14 characters of tags plus CR and LF.
    EXPECT_EQ(first.substr(first.size() - 16), "</body></html>\r\n");
    EXPECT_TRUE(pageExists(profile, 2));
}

TEST_F(LogTest, LookAlikeAndReversingNamesShowDistinctTexts) {
    // Pairs of names that could look the same or reorder their text when shown must produce
    // different cells.
    const std::vector<std::string> names = {
        "/x<0A>",
        "/x\n",
        "/a\xE2\x80\xAEtxt.exe", // right-to-left override
        "/b\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9",
        "/c\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", // neighbours of the controls
    };
    {
        TLog log("Daily", "/data", kStart, kStart, static_cast<int>(names.size()), false, plainLocale());
        for (const std::string& name : names) {
            log.AddFile(name);
            log.AddChange("Created", TLog::ChangeStyle::Plain);
        }
        EXPECT_EQ(log.finish(), "");
    }
    const std::string text = page("Daily", 1);
    // "/x<0A>" has its '<' shown as "<3C>", so its cell differs from that of "/x\n", whose newline
    // shows as "<0A>".
    for (const char* cell : {
             "/x&lt;3C&gt;0A&gt;</td>",
             "/x&lt;0A&gt;</td>",
             "/a&lt;E2&gt;&lt;80&gt;&lt;AE&gt;txt.exe</td>",
             "/b&lt;E2&gt;&lt;80&gt;&lt;AA&gt;&lt;E2&gt;&lt;81&gt;&lt;A6&gt;&lt;E2&gt;&lt;81&gt;&lt;A9&gt;</"
             "td>",
             "/c\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA</td>",
         })
        EXPECT_NE(text.find(std::string("<td width=\"70%\">") + cell), std::string::npos) << cell;
    // None of these control sequences may appear raw anywhere on the page.
    for (const char* control : {"\xE2\x80\xAA", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"})
        EXPECT_EQ(text.find(control), std::string::npos);
}

TEST_F(LogTest, AbortClosesTheOpenTableAndEndsTheLogThere) {
    {
        TLog log("Daily", "/data", kStart, kStart, 4001, false, plainLocale());
        log.WriteSummary(0, 4001, 0, 0, 0, 0, 4001, 0);
        // The abort comes after 2001 of the 4001 announced rows, so it lands on page 2 while that
        // page's table is open.
        addRows(log, 2001);
        log.WriteAborted();
        EXPECT_EQ(log.finish(), "");
    }
    const std::string second = page("Daily", 2);
    const std::string ending =
        "<td width=\"70%\">/f2001.txt</td>\r\n<td width=\"30%\">\r\nCreated\r\n</td></tr>\r\n</table><br>\r\n"
        "<br>\r\n<p align=\"center\"><b><font color=\"#FF0000\" size=\"5\">User Aborted!</font></b></p>\r\n"
        "<a href=\"Daily_Log_Page1.html\"><b>&lt; Previous Page</b></a>&nbsp;&nbsp;&nbsp;<br>\r\n<br>\r\n" +
        kTable;
    // On page 2 the open table is closed, the abort notice follows, and only a Previous link comes
    // after it.
    EXPECT_NE(second.find(ending), std::string::npos);
    // The last page written links to no page that was not written.
    EXPECT_NE(second.find("Page 2 of 2</span>"), std::string::npos);
    EXPECT_EQ(second.find("Page3"), std::string::npos);
    EXPECT_FALSE(pageExists("Daily", 3));
    // Page 1 was finished before the abort, so it still counts the 3 pages that were announced.
    EXPECT_NE(page("Daily", 1).find("Page 1 of 3</span>"), std::string::npos);
}

TEST_F(LogTest, FewerRowsThanAnnouncedLeaveNoDeadLinkOnTheLastPage) {
    {
        TLog log("Daily", "/data", kStart, kStart, 4001, false, plainLocale());
        // 4001 rows are announced but only 5 are added, and no summary is written.
        addRows(log, 5);
        EXPECT_EQ(log.finish(), "");
    }
    const std::string first = page("Daily", 1);
    // The page count shown follows the rows actually written, so page 1 reports one page and has
    // no link to a page 2.
    EXPECT_NE(first.find("Page 1 of 1</span>"), std::string::npos);
    EXPECT_EQ(first.find("Daily_Log_Page2"), std::string::npos);
}

TEST_F(LogTest, LogFileNameRefusesNamesThatLeaveTheDataFolder) {
    EXPECT_EQ(TLog::LogFileName("Daily", 1), m_folder + "Daily_Log_Page1.html");
    EXPECT_EQ(TLog::LogFileName("a b", 12), m_folder + "a b_Log_Page12.html");
    // Page numbers start at 1.
    EXPECT_FALSE(TLog::LogFileName("Daily", 0).has_value());
    // Rejected: empty or dot-only names, path separators of either kind, an embedded NUL, and a
    // 201-character name.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b",
                                                           std::string("a\0b", 3), std::string(201, 'x')})
        EXPECT_FALSE(TLog::LogFileName(bad, 1).has_value()) << bad;

    // A profile that would leave the folder sets the error already in the constructor. finish()
    // then returns that same error, and no page is written outside the folder.
    TLog log("../escape", "/data", kStart, kStart, 0, false, plainLocale());
    EXPECT_NE(log.error(), "");
    EXPECT_EQ(log.finish(), log.error());
    EXPECT_FALSE(std::filesystem::exists(m_root + "/escape_Log_Page1.html"));
}

TEST_F(LogTest, DeleteLogsTakesEveryPageWhateverTheGaps) {
    // Pages 1 and 3 are missing, so deletion must not stop at the first missing number.
    makePage("Daily", 2, "x"); // page 1 went before a kill
    makePage("Daily", 4, "x");
    makePage("Daily2", 1, "x");
    // Near-miss names: a leading zero, page 0, another extension, a suffix, other case. "Daily2"
    // also shares the prefix. All must survive.
    for (const char* other : {"Daily_Log_Page04.html", "Daily_Log_Page0.html", "Daily_Log_Page1.htm",
                              "Daily_Log_Page1x.html", "daily_Log_Page1.html"})
        std::ofstream(m_folder + other) << "x";
    TLog::DeleteLogs("Daily");
    EXPECT_FALSE(pageExists("Daily", 2));
    EXPECT_FALSE(pageExists("Daily", 4));
    EXPECT_TRUE(pageExists("Daily2", 1));
    for (const char* other : {"Daily_Log_Page04.html", "Daily_Log_Page0.html", "Daily_Log_Page1.htm",
                              "Daily_Log_Page1x.html", "daily_Log_Page1.html"})
        EXPECT_TRUE(std::filesystem::exists(m_folder + other)) << other;

    // One attempt per page: a folder where page 1 should be cannot be deleted, and page 2 still goes.
    std::filesystem::create_directories(m_folder + "Busy_Log_Page1.html/inner");
    // Page 1's name is taken by a non-empty folder, which cannot be deleted as a page.
    makePage("Busy", 2, "x");
    TLog::DeleteLogs("Busy");
    EXPECT_TRUE(std::filesystem::is_directory(m_folder + "Busy_Log_Page1.html"));
    EXPECT_FALSE(pageExists("Busy", 2));
}

TEST_F(LogTest, RenameLogsReplacesTheTargetPages) {
    makePage("Old", 1, "old 1");
    makePage("Old", 2, "old 2");
    // There is a gap between pages 2 and 12, yet page 12 must still move.
    makePage("Old", 12, "old 12"); // beyond a gap that an interrupted command left
    makePage("New", 1, "new 1");
    makePage("New", 2, "new 2");
    makePage("New", 3, "new 3");
    // Each Old page replaces the New page with the same number. New's page 3 has no Old
    // counterpart and is kept as it was.
    EXPECT_TRUE(TLog::RenameLogs("Old", "New"));
    EXPECT_EQ(page("New", 1), "old 1");
    EXPECT_EQ(page("New", 2), "old 2");
    EXPECT_EQ(page("New", 3), "new 3");
    EXPECT_EQ(page("New", 12), "old 12");
    EXPECT_FALSE(pageExists("Old", 1));
    EXPECT_FALSE(pageExists("Old", 2));
    EXPECT_FALSE(pageExists("Old", 12));

    // With no source pages, the rename reports false.
    EXPECT_FALSE(TLog::RenameLogs("Missing", "Other"));
    EXPECT_FALSE(TLog::HasLogs("Missing"));
    EXPECT_FALSE(TLog::HasLogs("Old"));
    makePage("Gap", 3, "gap 3");
    // A page beyond page 1 alone still counts as an existing log.
    EXPECT_TRUE(TLog::HasLogs("Gap"));
    // An invalid target name is refused before anything moves.
    EXPECT_FALSE(TLog::RenameLogs("New", "a/b"));
    EXPECT_EQ(page("New", 1), "old 1");
    // A log renamed to its own name stays as it is.
    EXPECT_TRUE(TLog::RenameLogs("New", "New"));
    EXPECT_EQ(page("New", 1), "old 1");

    // A rename that fails ends the renaming.
    makePage("A", 1, "a 1");
    makePage("A", 2, "a 2");
    // A non-empty folder holds B's page 2 name, so page 1 moves, page 2 fails, and the renaming
    // stops there.
    std::filesystem::create_directories(m_folder + "B_Log_Page2.html/inner");
    EXPECT_FALSE(TLog::RenameLogs("A", "B"));
    EXPECT_EQ(page("B", 1), "a 1");
    EXPECT_EQ(page("A", 2), "a 2");
}

TEST_F(LogTest, ViewLogOpensOnlyAnExistingPage) {
    using Kind = halcyra::ScriptedUiServices::RequestKind;
    halcyra::ScriptedUiServices ui;
    // A page that does not exist is not opened, and no request reaches the services.
    EXPECT_FALSE(TLog::ViewLog("Daily", 1, &ui));
    EXPECT_TRUE(ui.requests().empty());
    makePage("Daily", 1, "x");
    EXPECT_TRUE(TLog::ViewLog("Daily", 1, &ui));
    EXPECT_FALSE(TLog::ViewLog("Daily", 2, &ui));
    std::filesystem::create_directories(m_folder + "Daily_Log_Page3.html");
    // A folder with a page's name, or a name that leaves the data folder, is refused without any
    // request.
    EXPECT_FALSE(TLog::ViewLog("Daily", 3, &ui));
    EXPECT_FALSE(TLog::ViewLog("../Daily", 1, &ui));
    ASSERT_EQ(ui.requests().size(), 1u);
    EXPECT_EQ(ui.requests()[0].kind, Kind::OpenDocument);
    EXPECT_EQ(ui.requests()[0].text, m_folder + "Daily_Log_Page1.html");

    // Without services given, the installed ones open it; with none installed nothing happens.
    halcyra::UiServices* previous = halcyra::currentUiServices();
    // The installed services are saved and restored, so the process-wide setting outlives the test
    // unchanged.
    halcyra::setCurrentUiServices(nullptr);
    EXPECT_FALSE(TLog::ViewLog("Daily", 1));
    halcyra::setCurrentUiServices(&ui);
    EXPECT_TRUE(TLog::ViewLog("Daily", 1));
    halcyra::setCurrentUiServices(previous);
    // The call with null installed services sent nothing; the call through the installed ui added
    // the second request.
    EXPECT_EQ(ui.requests().size(), 2u);

    // A handler that cannot be started is reported in a box that names the page and the reason.
    ui.setOpenDocumentSucceeds(false);
    EXPECT_FALSE(TLog::ViewLog("Daily", 1, &ui));
    // The failed open is request 3; the error box that follows is request 4.
    ASSERT_EQ(ui.requests().size(), 4u);
    EXPECT_EQ(ui.requests()[3].kind, Kind::MessageBox);
    EXPECT_EQ(ui.requests()[3].messageKind, halcyra::MessageKind::Error);
    EXPECT_EQ(ui.requests()[3].text, "\"" + m_folder + "Daily_Log_Page1.html\" could not be opened. " +
                                         std::string(halcyra::ScriptedUiServices::OpenFailureText));
}

TEST_F(LogTest, PageThatCannotBeCreatedIsReported) {
    // A non-empty folder holds page 1's name, so the page cannot be created.
    std::filesystem::create_directories(m_folder + "Daily_Log_Page1.html/inner");
    std::string error;
    {
        TLog log("Daily", "/data", kStart, kStart, 1, false, plainLocale());
        log.WriteSummary(0, 1, 0, 0, 0, 0, 1, 0);
        addRows(log, 1);
        error = log.finish();
        EXPECT_EQ(log.error(), error);
        // A second finish() returns the same error instead of trying again.
        EXPECT_EQ(log.finish(), error);
    }
    EXPECT_NE(error.find("\"" + m_folder + "Daily_Log_Page1.html\" could not be created"), std::string::npos)
        << error;
    // Only the blocking folder remains, so the failed attempt left no temporary file.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"Daily_Log_Page1.html"});
}

TEST_F(LogTest, UnusableDataFolderIsReportedAtOnce) {
    // A plain file where the data folder should be makes the folder impossible to create.
    std::ofstream(m_root + "/Halcyra") << "a file where the folder should be";
    TLog log("Daily", "/data", kStart, kStart, 1, false, plainLocale());
    EXPECT_NE(log.error().find("could not be created"), std::string::npos) << log.error();
    // Later calls still return and keep the first error, which finish() returns.
    log.WriteSummary(0, 1, 0, 0, 0, 0, 1, 0);
    addRows(log, 1);
    EXPECT_EQ(log.finish(), log.error());
}

TEST_F(LogTest, WriteFailureIsReportedWithoutEndingTheProgram) {
    // A file size limit makes writes fail with EFBIG once SIGXFSZ no longer ends the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    // SIGXFSZ is ignored so that exceeding the file size limit fails a write instead of ending the
    // process; the old action is kept for restoring.
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previousLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    for (int n = 1; n <= 3; ++n)
        makePage("Daily", n, "old " + std::to_string(n));
    std::string error;
    {
        TLog log("Daily", "/data", kStart, kStart, 3000, false, plainLocale());
        log.WriteSummary(0, 3000, 0, 0, 0, 0, 3000, 0);
        rlimit small = previousLimit;
        // The 4096-byte limit is set only after construction and the summary, so it first bites
        // while the rows are written.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        addRows(log, 3000);
        error = log.finish();
        // The limit is restored right after finish(), before any check can stop the test.
        setrlimit(RLIMIT_FSIZE, &previousLimit);
    }
    sigaction(SIGXFSZ, &previousAction, nullptr);
    EXPECT_NE(error.find("\"" + m_folder + "Daily_Log_Page1.html\" could not be written"), std::string::npos)
        << error;
    // The last good log stays whole; the failed page left no temporary file, and no later page was started.
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Daily_Log_Page1.html", "Daily_Log_Page2.html",
                                                         "Daily_Log_Page3.html"}));
    // Old page 1 keeps its content, so the new page was not written over it in place. Old pages 2
    // and 3 also stay, although a successful shorter log would have removed them.
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(page("Daily", n), "old " + std::to_string(n));
}
