/*
 * Goes through the database one line at a time, writes a "LINE: message" for each fault found and
 * ends with a summary. ForEachCard drives two callbacks, one for lines over the length bound and
 * one for lines already split into fields. Both add to the same three counters and append to the
 * same output buffer.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "commands.h"
#include "core/card_model.h"
#include "core/gbk.h"
#include "run.h"

namespace {

// A line holding CR is most likely a file saved with CR line ends: it reads as one line whose
// last field holds all the others, so the maintainer is told why.
std::string CrMessage(std::string_view line, std::size_t first) {
    const auto count = std::count(line.begin(), line.end(), '\r');
    // `first` counts from 0 but the message counts from 1: a CR at offset 0 is "byte 1".
    return std::to_string(count) + (count == 1 ? " CR character" : " CR characters") +
           ", the first at byte " + std::to_string(first + 1) +
           " of the line: a line ends only at LF or CR LF";
}

}  // namespace

int Check(const SCommand& command, const SParsedArgs& a, SRun& run) {
    if (!a.operands.empty()) return run.e.Fail(kExitUsage, std::string(command.name) + " takes no arguments");
    const SError& e = run.e;
    COutput& out = run.out;
    int status = kExitOk;
    std::string& buf = out.Buffer();
    long long cards = 0;
    long long problems = 0;
    long long badLines = 0;
    // An overlong line has no slice to examine, yet it counts as a card, a problem and a bad line,
    // so the totals and the exit status include it.
    const auto longLine = [&](long long index) {
        ++cards;
        ++problems;
        ++badLines;
        buf += std::to_string(index + 1) + ": " + LongLineText() + "; not checked\n";
        out.MaybeFlush();
        return true;
    };
    const bool read = ForEachCard(run.db, e, status, longLine, [&](long long index, const SCardSlice& slice) {
        ++cards;
        const std::string line = std::to_string(index + 1);
        // Kept so that a line counts once in badLines however many reports it gets: a wrong number
        // and an unknown kind add 2 to problems but 1 to badLines.
        const long long before = problems;
        auto report = [&](const std::string& message) {
            buf += line;
            buf += ": ";
            buf += message;
            buf += '\n';
            ++problems;
        };
        // Thirteen fields give 12 separators and fifteen give 14; fourteen fields give 13, which
        // fits neither layout.
        const int separators = slice.m_nFields - 1;
        if (separators < 12) {
            report(std::to_string(separators) + " separators; a card line has 12 or at least 14");
        } else if (separators == 13) {
            report("13 separators; a card line has 12 or at least 14");
        }
        if (slice.Field(kFieldNumber) != line) {
            report("number field is " + QuoteField(slice.Field(kFieldNumber)) + ", expected \"" + line +
                   "\"");
        }
        if (KindOf(slice.Field(kFieldKind)) == kKindUnknown) {
            report("unknown card kind " + QuoteField(slice.Field(kFieldKind)));
        }
        // Runs from the start of the line to the end of its last field, separators included, so
        // offsets found in it are offsets in the line.
        const std::string_view raw(slice.m_pLine, slice.m_nEnd[slice.m_nFields - 1]);
        if (const std::size_t cr = raw.find('\r'); cr != std::string_view::npos) {
            report(CrMessage(raw, cr));
        }
        const std::size_t bad = gbk::FindInvalid(raw);
        if (bad != std::string_view::npos) {
            char hex[8];
            // The cast keeps a byte such as 0xFF from being sign-extended, which would print eight
            // digits and overrun the width that hex allows for.
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(raw[bad]));
            report(std::string("invalid GBK byte ") + hex + " at byte " + std::to_string(bad + 1) +
                   " of the line");
        }
        if (problems != before) ++badLines;
        out.MaybeFlush();
        return true;
    });
    // A failed read ends without the summary, so totals of a part of the file are not given as the
    // result.
    if (!read) return status;
    buf += std::to_string(cards) + " cards checked, " + std::to_string(problems) + " problems in " +
           std::to_string(badLines) + " lines\n";
    return problems == 0 ? kExitOk : kExitProblem;
}
// The hidden command behind the bash completion: one candidate a line.
