// corvactl history: reading the span from the command line, and the text,
// JSON and CSV forms of what the history holds. Pure functions apart from
// RunHistory, so the forms are tested without a database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "store/history.h"

namespace corva::cli {

inline constexpr int64_t kDefaultHistorySpan = store::kDaySeconds;
inline constexpr int kSparklineWidth = 40;

// "90s", "30m", "12h", "7d", "2w" in seconds; false when it is none of them.
bool ParseDuration(const std::string& text, int64_t* seconds);
// "now", "2026-12-16", "2026-12-16T18:00[:00][Z]" (also with a space for the
// T); without Z the local time. False when it is none of them.
bool ParseTime(const std::string& text, int64_t now, int64_t* time);
// "2026-12-16T18:00:00Z".
std::string UtcText(int64_t time);

// The characters of a sparkline: Unicode blocks, or ASCII where the locale's
// character set is not UTF-8.
enum class Sparks { kBlocks, kAscii };
// Text: one line per station with a sparkline and min / mean / max; a span
// without records has its heading and "no records".
std::string HistoryText(const store::HistoryDownsampled& series, Sparks sparks = Sparks::kBlocks);
// Unicode block characters (or ASCII ".:-=+*#@") for the buckets' means,
// scaled to `top`; a blank where the station has no rate.
std::string Sparkline(const store::HistorySeries& series, double top,
                      Sparks sparks = Sparks::kBlocks);
// One JSON object per line: each record, then each folded hour (all its
// stations in one object).
std::string HistoryJson(const std::vector<store::HistoryRecord>& records,
                        const std::vector<store::HistoryHour>& hours);
// A header row, then one row per station of each record and hour.
std::string HistoryCsv(const std::vector<store::HistoryRecord>& records,
                       const std::vector<store::HistoryHour>& hours);
// The station table in text, JSON (one object per line) and CSV.
std::string StationsText(const std::vector<store::HistoryStationSummary>& rows);
std::string StationsJson(const std::vector<store::HistoryStationSummary>& rows);
std::string StationsCsv(const std::vector<store::HistoryStationSummary>& rows);

// corvactl history: opens nothing but the database. Returns the exit status.
int RunHistory(const Options& options, const std::string& databasePath);

}  // namespace corva::cli
