/*
 * Turns an error number into a fixed pair of texts by one switch, several numbers sharing a pair
 * where the same advice helps. The pairs are compile-time constants whose views point to static
 * storage, so a returned copy stays valid for the whole run and nothing is allocated.
 */
#include "results/failure_reason.hpp"

#include <cerrno>

#include "console/cp866.hpp"
#include "results/store.hpp"

namespace results {
namespace {

constexpr FailureReason no_rights{
    "нет прав на запись или чтение в этой папке."_cp,
    "запустите тест из папки, где у вас есть право записи, или попросите администратора дать права на эту папку."_cp};
constexpr FailureReason read_only{
    "диск только для чтения (защищён от записи)."_cp,
    "снимите защиту от записи (переключатель на флешке) или скопируйте тест на другой диск."_cp};
constexpr FailureReason disk_full{
    "на диске нет свободного места."_cp,
    "освободите место на диске (удалите ненужные файлы) и запустите тест снова."_cp};
constexpr FailureReason no_folder{
    "нет такой папки."_cp, "проверьте, что папка есть на диске, или запустите тест из другой папки."_cp};
constexpr FailureReason folder_in_the_way{
    "на месте файла - папка с тем же именем."_cp, "переименуйте эту папку или запустите тест из другой папки."_cp};
constexpr FailureReason broken_disk{
    "ошибка ввода-вывода: диск неисправен или вынут."_cp,
    "проверьте, что диск или флешка на месте, или скопируйте тест на другой диск."_cp};
// The advice names a key of the results list, so the two must be changed together.
constexpr FailureReason second_copy{
    "в этой папке уже идёт другая копия теста."_cp,
    "закончите тест в другом окне (в списке результатов - клавиша Щ) или запустите эту копию из другой папки."_cp};
constexpr FailureReason cut_short{
    "файл испорчен: последняя запись оборвана."_cp,
    "откройте файл в текстовом редакторе и удалите неполную последнюю строку."_cp};

}  // namespace

std::optional<FailureReason> failure_reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return no_rights;
    case EROFS:
      return read_only;
    case ENOSPC:
      return disk_full;
#ifdef EDQUOT  // a quota, where the system has them (not on Windows)
    case EDQUOT:
      return disk_full;
#endif
    case ENOENT:
    case ENOTDIR:
      return no_folder;
    case EISDIR:
      return folder_in_the_way;
    // FileStore::append_together also reports EIO, of its own choice, when it can't find the end
    // of a file.
    case EIO:
      return broken_disk;
    // This value and log_cut_short must differ from each other and from the system numbers above,
    // or the duplicate case labels won't compile.
    case another_copy_running:
      return second_copy;
    case log_cut_short:
      return cut_short;
    default:
      return std::nullopt;
  }
}

}  // namespace results
