#pragma once

#include <QBoxLayout>
#include <QByteArray>
#include <QLineEdit>

class QLabel;

// One IPv4 address as four octet edits separated by dots, with a mark telling
// whether the address is valid. The edits pass the focus on while the user types
// and moves the cursor. Addresses are 32-bit values whose lowest byte is the
// first octet (network byte order in memory, on this little-endian host).
class IPField : public QHBoxLayout {
  Q_OBJECT

 public:
  class IPLineEdit : public QLineEdit {
   public:
    explicit IPLineEdit(IPField *field);

   protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

   private:
    friend class IPField;
    IPField *field;
    // Three digits in the octet before moved the focus here, and no key came since.
    bool advancedInto = false;
  };

  IPField();

  // Appends one byte per octet: its decimal value cut to 8 bits, 0 when empty.
  void value(QByteArray *out) const;
  // 0 empties the field.
  void setValue(quint32 address);
  // An optional field counts as valid with all four octets empty. Clears the mark
  // until the next edit.
  void setMandatory(bool mandatory);

  // What the next IPChanged would say about the octets as they read now.
  bool isValid() const;

  void focusNextOctet();
  void focusPreviousOctet();

  // A dotted address pasted into an octet fills the octets: all four for a whole
  // address, else from that octet on. False for any other text, which pastes as usual.
  bool pasteAddress(IPLineEdit *into, const QString &text);

  // Names the edits and the mark after `prefix`, for tests and accessibility.
  void nameWidgets(const QString &prefix);
  IPLineEdit *octet(int i) const { return octets[i]; }
  QLabel *mark() const { return icon; }

 signals:
  void IPChanged(bool valid);
  void IPValid();
  void IPInvalid();
  void returnPressed();

 public slots:
  void setEnabled(bool enabled);
  void setDisabled(bool disabled);
  void textChanged();
  void catchIPChanged(bool val);
  void emitReturnPressed();

 private:
  int focusedOctet(int from, int to) const;
  int octetIndex(const IPLineEdit *o) const;

  IPLineEdit *octets[4];
  QLabel *icon;
  bool mandatory = true;
};
