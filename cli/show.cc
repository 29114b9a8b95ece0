#include <optional>
#include <string>

#include "card_output.h"
#include "commands.h"
#include "core/card_model.h"
#include "core/card_text.h"
#include "core/gbk.h"
#include "run.h"

namespace {

// show --format json: the card object, its information text by lines, its picture path.
void AppendShowJson(long long line, const SCardSlice& slice, const std::string& info, const std::string& path,
                    std::string& out) {
    AppendCardJson(line, slice, /*withRow=*/true, /*open=*/true, out);
    out += ",\"info\":[";
    // Fields never hold LF, so every CR LF in the text is a line join.
    for (std::size_t start = 0;;) {
        const std::size_t join = info.find("\r\n", start);
        AppendJsonString(
            std::string_view(info).substr(start, join == std::string::npos ? join : join - start), out);
        if (join == std::string::npos) break;
        out += ',';
        start = join + 2;
    }
    out += "],\"picture\":";
    AppendJsonString(path, out);
    out += "}\n";
}

}  // namespace

int Show(const SCommand& command, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    if (a.operands.size() != 1) return e.Fail(kExitUsage, "show takes one card number (see --help)");
    const std::string& text = a.operands[0];
    int status = kExitOk;
    const std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return status;
    std::size_t digits = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return e.Fail(kExitUsage, "show: \"" + text + "\" is not a card number");
    }
    // Saturating conversion: a huge number is simply out of range.
    const long long wanted = static_cast<long long>(gbk::Atoi(text)) - 1;
    bool found = false;
    bool known = false;
    bool tooLong = false;
    long long lines = 0;  // read so far: all of them when the card is not found
    std::string info, kind, path, json;
    const auto longLine = [&](long long line) {
        lines = line + 1;
        return !(tooLong = line == wanted);
    };
    const bool read = ForEachCard(run.db, e, status, longLine, [&](long long line, const SCardSlice& slice) {
        lines = line + 1;
        if (line != wanted) return true;
        const CCardRecord card = RecordOf(slice);
        found = true;
        known = BuildInfoText(card, info);
        kind = QuoteField(card.m_strKind);
        path = PicturePath(card);
        if (*format == "json") {
            // Without an information text, the card object alone, as search writes it.
            if (known) {
                AppendShowJson(line, slice, info, path, json);
            } else {
                AppendCardJson(line, slice, /*withRow=*/true, /*open=*/false, json);
                json += '\n';
            }
        }
        return false;
    });
    if (!read) return status;
    if (tooLong) return e.Fail(kExitUsage, "line " + std::to_string(wanted + 1) + ": " + LongLineText());
    if (!found) {
        return e.Fail(kExitUsage, "show: no card " + text +
                                      (lines == 0 ? " (the database holds no cards)"
                                                  : " (the cards are 1 to " + std::to_string(lines) + ")"));
    }
    std::string& buf = run.out.Buffer();
    if (!known) {
        buf += json;
        return e.Fail(kExitProblem, "card " + text + " has an unrecognised kind " + kind);
    }
    if (*format == "json") {
        buf += json;
        return kExitOk;
    }
    // Fields never hold LF, so every CR LF in the text is a line join.
    std::size_t start = 0;
    for (;;) {
        const std::size_t join = info.find("\r\n", start);
        AppendField(std::string_view(info).substr(
                        start, join == std::string::npos ? std::string::npos : join - start),
                    buf);
        buf += '\n';
        if (join == std::string::npos) break;
        start = join + 2;
    }
    buf += "图片:";
    buf += path;
    buf += '\n';
    return kExitOk;
}
