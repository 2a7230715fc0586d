/*
 * Takes one reading of the memory and disk figures and writes it to the log as a fixed sequence of
 * lines. If the process figures could not be read, one error line replaces the first two; the
 * machine and volume lines follow in either case.
 */
#include "foundation/memory_state.h"

#include <algorithm>
#include <cstdint>

#include "common/memory_figures.h"
#include "foundation/logger.h"
#include "platform/paths.h"

namespace {

// The size the memory status record has on the platform the log was made for.
constexpr int kMemoryStatusSize = 64;

}  // namespace

void LogMemoryState(const char* path) {
  using common::Kb;
  // A null path becomes an empty one, because it is used both for the volume lookup and as a %s
  // argument.
  const char* p = path ? path : "";
  const common::MemoryFigures f = common::ReadMemoryFigures(platform::store_disk_path(p));
  // The process: resident set as the working set, private data and stack as
  // its committed (page-file) memory.
  if (f.process_ok) {
    LogMessage(false, 'I', 256, ">>>>>     Память занимаемая процессом WorkingSetSize %f кБ", Kb(f.resident));
    LogMessage(false, 'I', 256, ">>>>>     Память занимаемая процессом PagefileUsage %f кБ", Kb(f.committed));
  } else {
    LogMessage(false, 'I', 256, ">>>>>     ERROR GetProcessMemoryInfo %i", static_cast<int>(f.process_error));
  }

  // The larger size leaves room for a long path, which would be cut at 256.
  LogMessage(false, 'I', 1024, ">>>>>     Путь %s", p);
  LogMessage(false, 'I', 256, ">>>>>     Доступно %f кБ из %f кБ", Kb(f.disk_free), Kb(f.disk_total));
  LogMessage(false, 'I', 256, ">>>>>     Размер блока данных %i", kMemoryStatusSize);

  // Used share in per cent: 8000 in total with 2000 available gives 75. The min keeps the
  // difference from falling below zero, and a total of zero gives 0 instead of a division by zero.
  const double load = f.phys_total ? 100.0 *
                                         static_cast<double>(f.phys_total - std::min(f.phys_available, f.phys_total)) /
                                         static_cast<double>(f.phys_total)
                                   : 0.0;
  LogMessage(false, 'I', 256, ">>>>>     Память использована на %f%%", load);
  LogMessage(false, 'I', 256, ">>>>>     Всего физ. ОП %f кБ", Kb(f.phys_total));
  LogMessage(false, 'I', 256, ">>>>>     Доступно физ. ОП %f кБ", Kb(f.phys_available));
  LogMessage(false, 'I', 256, ">>>>>     Всего файл подкачки %f кБ", Kb(f.commit_total));
  LogMessage(false, 'I', 256, ">>>>>     Доступно файл подкачки %f кБ", Kb(f.commit_available));
  LogMessage(false, 'I', 256, ">>>>>     Всего виртуальная %f кБ", Kb(f.virtual_total));
  LogMessage(false, 'I', 256, ">>>>>     Доступно виртуальная %f кБ", Kb(f.virtual_available));
  // This figure is a constant zero; the line only keeps its place in the sequence.
  LogMessage(false, 'I', 256, ">>>>>     Доступно расш. виртуальная %f кБ", 0.0);
}
