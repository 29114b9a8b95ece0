#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

// One value of the key among the cards found.
struct SValueCount {
    std::string value;  // GBK
    long long count = 0;
    long long first = 0;  // the first line that holds it
};

// The values counted by the threads of a search, each thread into a table of its own, so that a
// million cards are counted on every core and not handed to one.
class CTallies {
public:
    // On any thread.
    void Count(std::string_view value, long long line) {
        Table& table = Mine();
        auto it = table.find(value);
        if (it == table.end())
            it = table.emplace(std::string(value), SValueCount{std::string(value), 0, line}).first;
        ++it->second.count;
        it->second.first = std::min(it->second.first, line);
    }
    // The values of every table, most first, equal counts in the order they first appear.
    std::vector<SValueCount> Joined() {
        Table all;
        for (const std::unique_ptr<Table>& table : m_tables) {
            for (auto& [value, count] : *table) {
                const auto [it, fresh] = all.try_emplace(value, count);
                if (fresh) continue;
                it->second.count += count.count;
                it->second.first = std::min(it->second.first, count.first);
            }
        }
        std::vector<SValueCount> values;
        for (auto& [value, count] : all) values.push_back(std::move(count));
        std::sort(values.begin(), values.end(), [](const SValueCount& x, const SValueCount& y) {
            return x.count != y.count ? x.count > y.count : x.first < y.first;
        });
        return values;
    }

private:
    // Looked up by the field's bytes, copied only when new.
    struct SHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    using Table = std::unordered_map<std::string, SValueCount, SHash, std::equal_to<>>;

    // This thread's table of this count: a thread's own pointer, kept with the number of the count
    // it belongs to, as the thread may outlive the count.
    Table& Mine() {
        thread_local std::uint64_t t_run = 0;
        thread_local Table* t_table = nullptr;
        if (t_run != m_run) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_tables.push_back(std::make_unique<Table>());
            t_table = m_tables.back().get();
            t_run = m_run;
        }
        return *t_table;
    }

    static inline std::atomic<std::uint64_t> s_runs{0};
    const std::uint64_t m_run = ++s_runs;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Table>> m_tables;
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
    // Each searching thread counts into its own table; the tables are joined at the end.
    CTallies tallies;
    const bool ok = StreamPlan(
        *plan, run, status,
        [&](SPiece&, long long line, const SCardSlice& slice) { tallies.Count(slice.Field(field), line); },
        [](SPiece&) { return true; });
    if (!ok) return status;
    const std::vector<SValueCount> values = tallies.Joined();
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
