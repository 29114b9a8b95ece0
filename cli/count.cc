#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "card_output.h"
#include "commands.h"
#include "core/card_model.h"
#include "core/gbk.h"
#include "run.h"
#include "search_plan.h"

namespace {

// One value of the key among the cards found, in the order it first appears.
struct SValueCount {
    std::string value;  // GBK
    long long count = 0;
};

void AppendValue(std::string_view format, const SValueCount& v, bool first, std::string& out) {
    if (format == "tsv") {
        gbk::AppendUtf8(v.value, out, /*escape=*/true);
        out += '\t' + std::to_string(v.count) + '\n';
    } else if (format == "csv") {
        AppendCsvField(v.value, out);
        out += ',' + std::to_string(v.count) + "\r\n";
    } else {
        if (format == "json") out += first ? "\n" : ",\n";
        out += '{';
        AppendJsonMember("value", v.value, out);
        out += ",\"count\":" + std::to_string(v.count) + "}";
        if (format == "jsonl") out += '\n';
    }
}

}  // namespace

int Count(const SCommand& command, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    int status = kExitOk;
    const std::optional<std::string> by = a.Last("--by");
    const int field = by ? FieldKeyed(*by) : 0;
    if (field == 0) {
        std::string keys;
        for (int f = 1; f <= kFieldCount; ++f)
            keys += (keys.empty() ? "" : " ") + std::string(kFieldTable[f].key);
        return e.Fail(kExitUsage, "count: --by " +
                                      (by ? "\"" + *by + "\" is not a key" : std::string("KEY is needed")) +
                                      "; the keys: " + keys);
    }
    const std::optional<SSearchPlan> plan = PlanSearch(a, e, status);
    if (!plan) return status;
    const std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return status;
    if (a.Has("--header") && *format != "tsv" && *format != "csv")
        return e.Fail(kExitUsage, "--header is for --format tsv and csv");
    // Each card's value as its length and bytes into its piece; the pieces are counted in file
    // order, so that a value's place among equal counts is where it first appears.
    std::vector<SValueCount> values;
    // Looked up by the bytes in the piece, copied only when new.
    struct SHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::unordered_map<std::string, std::size_t, SHash, std::equal_to<>> index;
    const bool ok = StreamPlan(
        *plan, run, status,
        [&](SPiece& piece, long long, const SCardSlice& slice) {
            const std::string_view value = slice.Field(field);
            const std::size_t size = value.size();
            piece.out.append(reinterpret_cast<const char*>(&size), sizeof size);
            piece.out += value;
        },
        [&](SPiece& piece) {
            for (std::size_t at = 0; at < piece.out.size();) {
                std::size_t size;
                std::memcpy(&size, piece.out.data() + at, sizeof size);
                const std::string_view value = std::string_view(piece.out).substr(at + sizeof size, size);
                at += sizeof size + size;
                auto it = index.find(value);
                if (it == index.end()) {
                    it = index.emplace(std::string(value), values.size()).first;
                    values.push_back({std::string(value), 0});
                }
                ++values[it->second].count;
            }
            piece.out.clear();
            return true;
        });
    if (!ok) return status;
    std::stable_sort(values.begin(), values.end(),
                     [](const SValueCount& x, const SValueCount& y) { return x.count > y.count; });
    std::string& out = run.out.Buffer();
    if (a.Has("--header")) {
        out += *by;
        out += *format == "csv" ? ",count\r\n" : "\tcount\n";
    }
    if (*format == "json") out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        AppendValue(*format, values[i], i == 0, out);
        run.out.MaybeFlush();
    }
    if (*format == "json") out += values.empty() ? "]\n" : "\n]\n";
    return status;
}
