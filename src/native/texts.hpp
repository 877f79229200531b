#pragma once
// What the native window shows, word for word the page's texts
// (web/src/config.ts), so a player sees the same window either way.

#include <cstddef>
#include <string_view>

namespace valdrenhof::native::texts {

inline constexpr std::string_view kInitializing = "Инициализация...";
inline constexpr std::string_view kChecking = "Проверка компонентов...";
inline constexpr std::string_view kDownloading = "Загрузка Java Runtime...";
inline constexpr std::string_view kUnpacking = "Распаковка компонентов...";
inline constexpr std::string_view kLaunching = "Запуск лаунчера...";
inline constexpr std::string_view kFailed = "Ошибка";
inline constexpr std::string_view kMinimize = "Свернуть";
inline constexpr std::string_view kClose = "Закрыть";
inline constexpr std::string_view kRetry = "Повторить";
inline constexpr std::string_view kCopy = "Копировать";
inline constexpr std::string_view kCopied = "Скопировано";
inline constexpr std::string_view kSpeedUnit = "MB/s";
inline constexpr std::string_view kPreparing = "Подготовка";
inline constexpr std::string_view kErrorValue = "ERR";
inline constexpr std::string_view kErrorUnit = "Ошибка";
inline constexpr std::string_view kErrorBadge = "Сбой";
inline constexpr std::string_view kNoSpeed = "--";

// The page's sample window for the speed meter.
inline constexpr std::size_t kSpeedSamples = 30;

}  // namespace valdrenhof::native::texts
