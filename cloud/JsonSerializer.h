#pragma once

#include <QByteArray>
#include <QVariant>

// Writes a QVariant as JSON text in the spaced layout the cloud's statistics
// store has always received: "[ a, b ]", "{ \"k\" : v }", object keys in code
// order. Returns a null array when a value has no JSON form (an unknown type,
// a non-finite number), so the caller can refuse to send a half-written text.
class JsonSerializer {
 public:
  QByteArray serialize(const QVariant &value) const;

 private:
  bool write(const QVariant &value, QByteArray &out) const;
};
