/*
 * Keeps each hook in a function-local static, created empty at its first use, so installing one
 * depends on no initialization order.
 */
#include "shell/uCommonHooks.h"

std::function<void(QMenu*)>& LanguageMenuHook() {
  static std::function<void(QMenu*)> Hook;
  return Hook;
}

std::function<void(bool)>& UpdateCheckHook() {
  static std::function<void(bool)> Hook;
  return Hook;
}

std::function<bool(int)>& AutoStartHook() {
  static std::function<bool(int)> Hook;
  return Hook;
}

void AddLanguageMenu(QMenu* Options) {
  if (LanguageMenuHook()) LanguageMenuHook()(Options);
}
