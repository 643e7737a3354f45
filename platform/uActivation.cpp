/*
 * Ties a callback to Qt's application state; the application object must exist first, and the
 * connection ends with it.
 */
#include "platform/uActivation.h"

#include <QGuiApplication>

#include <utility>

void OnApplicationActivated(std::function<void()> Handler) {
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                   [Handler = std::move(Handler)](Qt::ApplicationState State) {
                     if (State == Qt::ApplicationActive) Handler();
                   });
}
