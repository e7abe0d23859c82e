#pragma once

#include <QMessageBox>

#include <functional>

class DeviceManager;

// The one way the wizard shows a message box. While a box is open, the device
// manager's deviceError() and netwInterfaceChange() are held back, so a lost
// device cannot restart the wizard underneath a question; they are delivered when
// the box closes, and the box then reports its answer as void (-1 from exec(),
// NoButton from the static operations). fatalError(int) is never held back.
//
// Boxes may nest (a fatal error opens its box on top of another one): what was
// held while any of them was open is delivered once, when the last one closes,
// and every box that closes while something is held reports its answer as void,
// the inner ones too, since the device it would act on is gone.
class SafeMessageBox : public QMessageBox {
 public:
  SafeMessageBox(Icon icon, const QString &title, const QString &text, DeviceManager *dm,
                 StandardButtons buttons = NoButton, QWidget *parent = nullptr,
                 Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

  // The dialog's result, or -1 when a held-back signal was delivered on closing.
  int exec() override;

  static StandardButton critical(QWidget *parent, const QString &title, const QString &text, DeviceManager *dm,
                                 StandardButtons buttons = Ok, StandardButton defaultButton = NoButton);
  static StandardButton information(QWidget *parent, const QString &title, const QString &text, DeviceManager *dm,
                                    StandardButtons buttons = Ok, StandardButton defaultButton = NoButton);
  static StandardButton question(QWidget *parent, const QString &title, const QString &text, DeviceManager *dm,
                                 StandardButtons buttons = StandardButtons(Yes | No),
                                 StandardButton defaultButton = NoButton);
  static StandardButton warning(QWidget *parent, const QString &title, const QString &text, DeviceManager *dm,
                                StandardButtons buttons = Ok, StandardButton defaultButton = NoButton);

  // Test seam: called once the modal loop of every box (this class's and the
  // static ones) runs, with the box; it answers by clicking a button or calling
  // done(). Nothing is called while it is empty, as in the program.
  using Answerer = std::function<void(QMessageBox *box)>;
  static void setAnswererForTesting(Answerer answerer);

 private:
  static StandardButton showStatic(Icon icon, QWidget *parent, const QString &title, const QString &text,
                                   DeviceManager *dm, StandardButtons buttons, StandardButton defaultButton);
  // Runs `box` with dm's error signals held back; *held tells whether any was
  // delivered on closing.
  static int runHeld(QMessageBox &box, DeviceManager *dm, bool *held);
  // Links in the box's text are reached by Tab and followed by Return as well.
  static void reachLinksAfterButtons(QMessageBox &box);
  int execBase();

  DeviceManager *dm;
};
