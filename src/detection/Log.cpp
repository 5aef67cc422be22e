/*
 * Writes the report of one profile run as a set of HTML pages, and finds, deletes and renames
 * those page files in the data folder. The TLog constructor opens page 1 through an
 * AtomicLineWriter, and output calls gather lines in m_body. When a page is full, newPage ends it:
 * header, body and footer are written and the writer is kept, uncommitted, in m_written, and the
 * next page opens. finish() ends the last page and only then commits every kept writer, so the old
 * pages are replaced only after every new one was written. The first failure, recorded by fail(),
 * drops all writers and stops further output.
 */
#include "detection/Log.h"

#include "HalcyraVersion.h"
#include "base/DateTime.h"
#include "base/IOStream.h"
#include "base/NumberText.h"
#include "base/Paths.h"
#include "base/Product.h"
#include "platform/MessageBoxes.h"
#include "platform/UiServices.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra {

namespace {

// AddFile starts a new page when the open page already holds this many rows, and the constructor
// divides the announced count by it.
constexpr int kRowsPerPage = 2000;

// The opening tag shared by the run details table, the summary table, each file table and the
// footer.
constexpr std::string_view kTableStart =
    "<table border=\"1\" cellpadding=\"1\" cellspacing=\"0\" style=\"border-collapse: collapse\" "
    "bordercolor=\"#C0C0C0\" width=\"100%\" bordercolorlight=\"#C0C0C0\" bordercolordark=\"#C0C0C0\">";

constexpr char kHex[] = "0123456789ABCDEF";

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when the byte there does not start one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so two-byte leads start at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a UTF-16 surrogate.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // go past U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes 0x80 to 0xBF and leads from 0xF5 up start no sequence.
        return 0;
    }
    // A sequence cut off by the end of the text, e.g. a lone 0xE2 as the last byte, counts as
    // invalid; the short-circuit keeps byte(1) from being read past the end.
    if (pos + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    // The third and fourth bytes may take the whole continuation range.
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return length;
}

// Whether the UTF-8 sequence of `length` bytes at `pos` is a bidirectional embedding, override or
// isolate control (U+202A to U+202E, U+2066 to U+2069), which would show the text around it reversed.
bool isBidiControl(std::string_view text, std::size_t pos, std::size_t length) {
    // Every code point in the two ranges encodes as E2 80 xx or E2 81 xx, so only three-byte
    // sequences can match.
    if (length != 3 || static_cast<unsigned char>(text[pos]) != 0xE2)
        return false;
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    const auto third = static_cast<unsigned char>(text[pos + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// For example, byte 0x1B becomes "&lt;1B&gt;", which the browser shows as <1B>.
void appendEscapedByte(std::string& out, unsigned char byte) {
    out += "&lt;";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
    out += "&gt;";
}

// `text` as HTML text that shows every name unambiguously and in its own order: control bytes, bytes
// that are not UTF-8, bidirectional controls and '<' itself show as "<HH>" (one per byte), as names are
// written in the program's other files; the other markup characters become entities.
std::string htmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8SequenceLength(text, i);
        // Only the first byte of an invalid sequence is escaped here; the loop resumes at the next
        // byte, so one bad byte does not hide a valid sequence that follows it.
        if (length == 0 || byte < 0x20 || byte == 0x7F || byte == '<') {
            appendEscapedByte(out, byte);
            ++i;
            continue;
        }
        // All bytes of the control are escaped, so the control never takes effect on the page.
        if (isBidiControl(text, i, length)) {
            for (std::size_t k = 0; k < length; ++k)
                appendEscapedByte(out, static_cast<unsigned char>(text[i + k]));
            i += length;
            continue;
        }
        // Only single ASCII bytes can match these cases; a multibyte sequence always falls to the
        // default and is copied whole.
        switch (byte) {
        case '&':
            out += "&amp;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.append(text.substr(i, length));
            break;
        }
        i += length;
    }
    return out;
}

// `text` percent-encoded for use as a relative link: every byte but letters, digits and "-._~".
std::string percentEncoded(std::string_view text) {
    std::string out;
    // Each byte is encoded on its own, so a space gives %20 and a multibyte character gives one
    // %HH group per byte.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

bool isValidProfileName(std::string_view profile) {
    // A profile is a settings key, whose name cannot hold a backslash.
    return isPathSafeName(profile) && profile.find('\\') == std::string_view::npos;
}

// For example, profile "Home" and page 3 give "Home_Log_Page3.html"; logPages recognises exactly
// this form.
std::string bareFileName(std::string_view profile, int page) {
    return std::string(profile) + "_Log_Page" + std::to_string(page) + ".html";
}

// The link target of a page of the same log.
std::string pageLink(std::string_view profile, int page) {
    return percentEncoded(bareFileName(profile, page));
}

std::string title() {
    return HALCYRA_TITLE;
}

std::string row(std::string_view label) {
    return "<td width=\"25%\" bgcolor=\"#C0C0C0\"><b>" + std::string(label) + "</b></td>";
}

std::string valueCell(std::string_view value) {
    return "<td width=\"75%\">" + std::string(value) + "</td>";
}

} // namespace

LogLocale LogLocale::current() {
    return {DisplayDateTimeFormat::current(), currentDecimalSeparator()};
}

TLog::TLog(std::string profile, std::string directory, std::int64_t startTime,
           std::optional<std::int64_t> finishTime, int changeCount, bool unattended, LogLocale locale)
    : m_profile(std::move(profile)), m_directory(std::move(directory)), m_startTime(startTime),
      m_finishTime(finishTime ? *finishTime : localDateTime(std::time(nullptr))), m_unattended(unattended),
      m_locale(std::move(locale)) {
    // A negative count counts as none. For example, 4001 rows give 4001/2000 = 2, plus 1 for the
    // remainder, so 3 pages; 0 rows still give one page.
    const int rows = changeCount > 0 ? changeCount : 0;
    m_pages = rows == 0 ? 1 : rows / kRowsPerPage + (rows % kRowsPerPage > 0 ? 1 : 0);
    // When this fails, m_writer stays null and every later output call does nothing.
    startPage();
}

TLog::~TLog() {
    // The catch keeps any exception from leaving the destructor.
    try {
        finish();
    } catch (...) {
        // Out of memory while completing the page: the page stays unwritten.
    }
}

void TLog::fail(std::string message) {
    // Only the first message is kept, so error() and finish() report the failure that stopped the
    // log.
    if (m_error.empty())
        m_error = std::move(message);
    m_writer.reset();  // removes the unfinished temporary file
    m_written.clear(); // and those of the complete pages
    m_body.clear();
}

void TLog::startPage() {
    m_rowsOnPage = 0;
    m_body.clear();
    // m_page starts at 1 and only grows, so an invalid profile name is the only way this can fail.
    const std::optional<std::string> path = LogFileName(m_profile, m_page);
    if (!path) {
        fail("The log cannot be written: \"" + m_profile + "\" is not a valid profile name.");
        return;
    }
    m_pagePath = *path;
    // The writer writes to a temporary file; the page takes its real name only when replacePages
    // commits it.
    auto writer = std::make_unique<AtomicLineWriter>(m_pagePath);
    if (!writer->open()) {
        fail("The log page \"" + m_pagePath + "\" could not be created: " + writer->errorText());
        return;
    }
    m_writer = std::move(writer);
}

void TLog::line(std::string text) {
    // Lines wait in memory until endPage, because the header, which holds the final page count, is
    // written only then.
    if (writing())
        m_body.push_back(std::move(text));
}

void TLog::endPage(bool last) {
    if (!writing())
        return;
    // A page ended in the middle of a table gets the table closed here; AddFile opens a new one on
    // the next page.
    if (m_inTable) {
        line("</table><br>");
        m_inTable = false;
    }
    // For example, if 2001 rows were announced but only 1500 written, page 1 is written as "Page 1
    // of 1" with no Next link.
    if (last)
        m_pages = m_page; // a page written last links to no page after it
    std::vector<std::string> header;
    writeHeader(header);
    std::vector<std::string> footer;
    writeFooter(footer);
    bool ok = true;
    // The && stops writing after the first failed line; each line gets a '\r' added.
    for (const auto* part : {&header, &m_body, &footer})
        for (const std::string& text : *part)
            ok = ok && m_writer->writeLine(text + '\r');
    // A page that fails prepare() never joins m_written.
    if (ok)
        ok = m_writer->prepare();
    if (!ok) {
        // The failure kind chooses the wording of the message.
        const bool creating = m_writer->failure() == AtomicLineWriter::Failure::Create;
        fail("The log page \"" + m_pagePath + "\" could not be " + (creating ? "created: " : "written: ") +
             m_writer->errorText());
        return;
    }
    // The writer is kept uncommitted until replacePages.
    m_written.push_back(std::move(m_writer));
    m_body.clear();
}

void TLog::newPage() {
    // After a failure the next page is not started, and m_writer stays null.
    endPage(false);
    if (!m_error.empty())
        return;
    ++m_page;
    // Pages already ended keep the smaller count they were written with.
    if (m_page > m_pages)
        m_pages = m_page; // more rows than announced: the count grows with them
    startPage();
}

void TLog::writeNavigation(std::vector<std::string>& out) const {
    std::string links;
    // Page 1 gets no Previous link and the last page no Next link; with one page the navigation is
    // only a blank line.
    if (m_page > 1)
        links += "<a href=\"" + pageLink(m_profile, m_page - 1) +
                 "\"><b>&lt; Previous Page</b></a>&nbsp;&nbsp;&nbsp;";
    if (m_page + 1 <= m_pages)
        links += "<a href=\"" + pageLink(m_profile, m_page + 1) + "\"><b>Next Page &gt;</b></a>";
    if (!links.empty())
        out.push_back(links + "<br>");
    // The full list of pages appears only from three pages on; with two, Previous and Next already
    // reach every page.
    if (m_pages > 2) {
        std::string pages = "Pages: ";
        for (int n = 1; n <= m_pages; ++n)
            pages += "<a href=\"" + pageLink(m_profile, n) + "\"><b>" + std::to_string(n) + "</b></a>&nbsp;";
        out.push_back(pages + "<br>");
    }
    out.push_back("<br>");
}

void TLog::writeHeader(std::vector<std::string>& out) const {
    out.push_back("<html>");
    out.push_back("<meta http-equiv=\"Content-Language\" content=\"en-us\">");
    out.push_back("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    out.push_back("<title>" + title() + " Log</title>");
    out.push_back("</head>");
    out.push_back("<body>");
    out.push_back("<h1 align=\"center\"><span style=\"font-weight: 400; text-decoration: underline\">");
    out.push_back(title() + " Log<br>");
    out.push_back(htmlText(m_profile) + "<br>");
    out.push_back("Page " + std::to_string(m_page) + " of " + std::to_string(m_pages) + "</span></h1>");
    writeNavigation(out);
    // Only page 1 carries the table of run details.
    if (m_page != 1)
        return;
    // The duration is the absolute difference, e.g. start 100 and finish 40 give 60 secs.
    const std::int64_t seconds =
        m_finishTime >= m_startTime ? m_finishTime - m_startTime : m_startTime - m_finishTime;
    const std::pair<std::string_view, std::string> rows[] = {
        {"Scan started at", htmlText(m_locale.dateTime.format(m_startTime))},
        {"Scan finished at",
         htmlText(m_locale.dateTime.format(m_finishTime)) + " (" + std::to_string(seconds) + " secs)"},
        {"Profile", htmlText(m_profile)},
        {"Directory", htmlText(m_directory)},
        {"Unattended?", m_unattended ? "Yes" : "No"},
    };
    out.emplace_back(kTableStart);
    for (const auto& [label, value] : rows) {
        out.push_back("<tr>");
        out.push_back(row(label));
        out.push_back(valueCell(value));
        out.push_back("</tr>");
    }
    out.push_back("</table><br>");
}

void TLog::writeFooter(std::vector<std::string>& out) const {
    writeNavigation(out);
    out.emplace_back(kTableStart);
    out.push_back("<tr>");
    out.push_back("<td>");
    out.push_back("<font size=\"2\">Report produced by <A href=\"" + htmlText(kProductHomePage) + "\">" +
                  title() + "</A></font>&nbsp;");
    out.push_back("</td></tr></table>");
    out.push_back("</body></html>");
}

void TLog::WriteSummary(int contentsChanged, int created, int deleted, int dateTimeChanged, int sizeChanged,
                        int cannotHash, int allChanged, int excludedChanged) {
    if (!writing())
        return;
    if (m_inTable) {
        line("</table><br>");
        m_inTable = false;
    }
    // Computed in 64 bits so that the difference of two ints cannot overflow.
    const std::int64_t notExcluded = static_cast<std::int64_t>(allChanged) - excludedChanged;
    // A count with its share of `base`; a base below the count (never passed by a run) counts as the
    // count itself, so no share exceeds 100%.
    const auto withShare = [this](int count, std::int64_t base) {
        // withShare is called only for positive counts, so the divisor is never zero. For example,
        // count 5 with base 20 gives 25; count 5 with base 3 uses 5 as the base and gives 100.
        const double share = 100.0 * count / static_cast<double>(base >= count ? base : count);
        return std::to_string(count) + " (" + generalNumberText(share, 4, m_locale.decimalSeparator) + "%)";
    };
    line(std::string(kTableStart));
    const auto addRow = [this](std::string label, std::string value) {
        line("<tr>");
        line(std::move(label));
        line(std::move(value));
        line("</tr>");
    };
    // Each row appears only for a positive count.
    if (allChanged > 0)
        addRow(row("Files changed (all)"), valueCell(std::to_string(allChanged)));
    if (excludedChanged > 0)
        addRow(row("Files changed (excluded)"), valueCell(withShare(excludedChanged, allChanged)));
    if (notExcluded > 0)
        addRow(row("Files changed (not excluded)"),
               valueCell(withShare(static_cast<int>(notExcluded), allChanged)));
    const std::pair<std::string_view, int> details[] = {
        {"Contents changed", contentsChanged}, {"Date/Time changed", dateTimeChanged},
        {"Size changed", sizeChanged},         {"Created/new", created},
        {"Deleted/missing", deleted},
    };
    for (const auto& [label, count] : details)
        if (count > 0)
            addRow(row(label), valueCell(withShare(count, notExcluded)));
    if (cannotHash > 0)
        addRow("<td width=\"25%\" bgcolor=\"#C0C0C0\"><font color=\"#FF0000\"><b>Cannot compute "
               "hash</b></font></td>",
               "<td width=\"75%\"><font color=\"#FF0000\">" + withShare(cannotHash, notExcluded) +
                   "</font></td>");
    line("</table><br>");
    // A positive allChanged at or below excludedChanged means every change was excluded.
    if (allChanged == 0)
        line("No changes were found<BR>");
    else if (allChanged <= excludedChanged)
        line("Only excluded files were changed<br><br>");
}

void TLog::AddFile(std::string_view name) {
    if (!writing())
        return;
    // The check comes before counting, so row 2001 is the first row of page 2.
    if (m_rowsOnPage >= kRowsPerPage)
        newPage();
    // newPage can fail and leave no writer, in which case the row is dropped.
    if (!writing())
        return;
    ++m_rowsOnPage;
    // Each page opens its own file table, since endPage closed the previous page's table.
    if (!m_inTable) {
        line(std::string(kTableStart));
        line("<tr>");
        line("<td width=\"70%\" bgcolor=\"#C0C0C0\"><b>Filename</b></td>");
        line("<td width=\"30%\" bgcolor=\"#C0C0C0\"><b>Changed</b></td>");
        line("</tr>");
        m_inTable = true;
    }
    // The row stays open; AddChange writes its second cell and closes it.
    line("<tr>");
    line("<td width=\"70%\">" + htmlText(name) + "</td>");
}

void TLog::AddChange(std::string_view text, ChangeStyle style) {
    if (!writing())
        return;
    line("<td width=\"30%\">");
    if (style == ChangeStyle::RedBold) {
        line("<font color=\"#FF0000\"><b>");
        line(htmlText(text));
        line("</b></font>");
    } else {
        line(htmlText(text));
    }
    line("</td></tr>");
}

void TLog::WriteAborted() {
    if (!writing())
        return;
    if (m_inTable) {
        line("</table><br>");
        m_inTable = false;
    }
    line("<br>");
    line("<p align=\"center\"><b><font color=\"#FF0000\" size=\"5\">User Aborted!</font></b></p>");
}

std::string TLog::finish() {
    // The guard makes repeated calls write nothing, including the destructor's call after an
    // explicit finish().
    if (!m_finished) {
        m_finished = true;
        endPage(true);
        // Pages are put in place only when every page was written, so a failure leaves the old set
        // whole.
        if (m_error.empty())
            replacePages();
    }
    return m_error;
}

void TLog::replacePages() {
    // Commits go in page order, entry i being page i + 1, and stop at the first failure.
    // LogFileName cannot fail here, because startPage already accepted this profile.
    for (std::size_t i = 0; i < m_written.size(); ++i)
        if (!m_written[i]->commit()) {
            fail("The log page \"" + *LogFileName(m_profile, static_cast<int>(i) + 1) +
                 "\" could not be created: " + m_written[i]->errorText());
            return;
        }
    m_written.clear();
    // For example, a new 2-page log over an old 5-page one deletes old pages 3 to 5.
    deletePagesFrom(m_profile, m_page + 1);
}

std::optional<std::string> TLog::LogFileName(std::string_view profile, int page) {
    if (page < 1 || !isValidProfileName(profile))
        return std::nullopt;
    return dataFolder() + bareFileName(profile, page);
}

bool TLog::ViewLog(std::string_view profile, int page, UiServices* ui) {
    if (ui == nullptr)
        ui = currentUiServices();
    const std::optional<std::string> path = LogFileName(profile, page);
    struct stat info {};
    // Only an existing regular file is opened; a missing page, or a folder of that name, returns
    // false without any message.
    if (ui == nullptr || !path || stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return openDocumentOrSay(*ui, *path);
}

void TLog::DeleteLogs(std::string_view profile) {
    deletePagesFrom(profile, 1);
}

namespace {

// The pages of `profile`'s log in the data folder with their numbers: every entry named exactly
// "<profile>_Log_Page<N>.html", N a page number as the log writes it.
std::vector<std::pair<std::uint64_t, std::string>> logPages(std::string_view profile) {
    std::vector<std::pair<std::uint64_t, std::string>> pages;
    const std::string folder = dataFolder();
    const std::string prefix = std::string(profile) + "_Log_Page";
    constexpr std::string_view Suffix = ".html";
    // When the data folder cannot be read there are no pages, so deleting and renaming do nothing.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return pages;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        // The length test requires at least one character between prefix and suffix.
        if (name.size() <= prefix.size() + Suffix.size() || name.substr(0, prefix.size()) != prefix ||
            name.substr(name.size() - Suffix.size()) != Suffix)
            continue;
        const std::string_view digits =
            name.substr(prefix.size(), name.size() - prefix.size() - Suffix.size());
        // The digits-only rule also keeps other profiles' pages out: "A_Log_Page1_Log_Page2.html",
        // a page of profile "A_Log_Page1", is not a page of "A". At most 18 digits always fit in
        // std::stoull's range.
        if (digits.front() == '0' || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pages.emplace_back(std::stoull(std::string(digits)), folder + std::string(name));
    }
    ::closedir(dir);
    // Sorting by number puts page 2 before page 10.
    std::sort(pages.begin(), pages.end());
    return pages;
}

} // namespace

void TLog::deletePagesFrom(std::string_view profile, int first) {
    if (!isValidProfileName(profile))
        return;
    for (const auto& [page, path] : logPages(profile))
        if (page >= static_cast<std::uint64_t>(std::max(first, 1)))
            unlink(path.c_str()); // one attempt: a page that cannot be deleted stays
}

bool TLog::HasLogs(std::string_view profile) {
    return isValidProfileName(profile) && !logPages(profile).empty();
}

bool TLog::RenameLogs(std::string_view oldProfile, std::string_view newProfile) {
    if (!isValidProfileName(oldProfile) || !isValidProfileName(newProfile))
        return false;
    // LogFileName cannot fail here, since the name passed the check and page 1 is valid.
    if (oldProfile == newProfile)
        return fileExists(*LogFileName(oldProfile, 1));
    const std::string folder = dataFolder();
    const std::string newPrefix = std::string(newProfile) + "_Log_Page";
    // Each page keeps its number under the new name. Pages that an interrupted run already moved
    // are no longer listed under the old name, so repeating the call completes the rename.
    for (const auto& page : logPages(oldProfile))
        if (std::rename(page.second.c_str(),
                        (folder + newPrefix + std::to_string(page.first) + ".html").c_str()) != 0)
            return false;
    // Success means the new name has pages afterwards, so repeating a rename that already
    // completed still returns true.
    return !logPages(newProfile).empty();
}

} // namespace halcyra
