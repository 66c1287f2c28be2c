#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace tastrel::test {

// The control of type T that carries the form name `name` (its objectName) under `window`. A name that is
// missing, given to two objects or to an object of another type throws std::logic_error, which fails the test
// (GoogleTest reports an exception out of a test body as a failure) or ends a benchmark.
template <typename T>
T* control(const QObject& window, const char* name) {
  const QList<QObject*> found = window.findChildren<QObject*>(QString::fromLatin1(name));
  const std::string where = std::string(" under ") + window.metaObject()->className() + " \"" +
                            window.objectName().toStdString() + "\"";
  if (found.isEmpty()) throw std::logic_error(std::string("no control named \"") + name + "\"" + where);
  if (found.size() > 1)
    throw std::logic_error(std::string(std::to_string(found.size())) + " controls named \"" + name + "\"" +
                           where);
  if (T* typed = qobject_cast<T*>(found.front())) return typed;
  throw std::logic_error(std::string("the control \"") + name + "\"" + where + " is a " +
                         found.front()->metaObject()->className() + ", not a " +
                         T::staticMetaObject.className());
}

}  // namespace tastrel::test
