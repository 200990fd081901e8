// The progress plan every stage of a packaging job keeps to.
#pragma once

#include <QtGlobal>

namespace quillon {

// The progress plan: the archiver's own percentages take 0 to 45, the
// finished archive is 50, writing the output takes 50 to 95, and the
// finished job is 100.
namespace jobprogress {

inline constexpr int ArchiverEnd = 45;
inline constexpr int Archived = 50;
inline constexpr int Written = 95;
inline constexpr int Done = 100;

// An archiver percentage (any non-negative value) on the 0 to 45 span.
constexpr int archiving(qint64 percent)
{
    return percent >= 100 ? ArchiverEnd : int(percent * ArchiverEnd / 100);
}

// `written` of `total` output bytes on the 50 to 95 span.
constexpr int writing(qint64 written, qint64 total)
{
    return total <= 0 ? Archived : int(Archived + written * (Written - Archived) / total);
}

} // namespace jobprogress

} // namespace quillon
