// The page base: button texts per wizard style, the Next gate on every entry,
// pages without buttons, and the picture-name mapping.
#include <QBoxLayout>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWizard>

#include "InstallerPage.h"
#include "MyValidator.h"

namespace {

// The platform style with a chosen wizard look.
class WizardLookStyle : public QProxyStyle {
 public:
  // Keeps the wizard look that styleHint reports; the test installs it with QApplication::setStyle
  // before it builds a Page, so the page's buttons are made under that look.
  explicit WizardLookStyle(int wizardLook) : look(wizardLook) {}
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *data) const override {
    // Only the wizard-style hint is overridden; every other hint goes to the wrapped platform
    // style, so the rest of the look stays unchanged.
    if (hint == SH_WizardStyle) return look;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  // A QWizard::WizardStyle value stored as an int, as the data rows supply it.
  int look;
};

// The smallest concrete InstallerPage: it builds its layout in the constructor and counts
// createContent calls, so the test can check that buildLayout asks for the content exactly once.
class Page : public InstallerPage {
  Q_OBJECT
 public:
  // withNext and withCancel choose which buttons buildLayout makes; false and false give a page
  // with no push button at all.
  Page(bool withNext, bool withCancel) { buildLayout(withNext, withCancel); }
  int contentBuilt = 0;

 signals:
  // Emitted only by the test; it is registered with a MyValidator as a BoolSignal source to drive
  // the Next gate.
  void level(bool valid);

 protected:
  // The content is an empty layout; the counter is all the tests look at.
  QLayout *createContent() override {
    ++contentBuilt;
    return new QVBoxLayout;
  }
};

}  // namespace

class PageBaseTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after every test function and puts Fusion back, so a WizardLookStyle installed for one
  // data row does not carry over into the next test.
  void cleanup() { QApplication::setStyle(QStringLiteral("Fusion")); }

  // Each row pairs a wizard look with the raw button text and the text nextButtonText() should
  // return. In these rows the returned text drops the ampersand and a trailing " >", e.g. classic
  // "&Next >" becomes "Next", while the mac row has neither and shows "Continue" and "Done"
  // unchanged.
  void buttonTextsFollowTheWizardLook_data() {
    QTest::addColumn<int>("look");
    QTest::addColumn<QString>("nextText");
    QTest::addColumn<QString>("finishText");
    QTest::addColumn<QString>("nextShown");
    QTest::addColumn<QString>("finishShown");
    QTest::newRow("mac") << int(QWizard::MacStyle) << "Continue"
                         << "Done"
                         << "Continue"
                         << "Done";
    QTest::newRow("aero") << int(QWizard::AeroStyle) << "&Next"
                          << "&Finish"
                          << "Next"
                          << "Finish";
    QTest::newRow("classic") << int(QWizard::ClassicStyle) << "&Next >"
                             << "&Finish"
                             << "Next"
                             << "Finish";
    QTest::newRow("modern") << int(QWizard::ModernStyle) << "&Next >"
                            << "&Finish"
                            << "Next"
                            << "Finish";
  }
  // The texts are checked at construction, after setFinishText, and after setNextText in that
  // order, so switching back must restore the current look's Next text rather than a fixed one.
  void buttonTextsFollowTheWizardLook() {
    QFETCH(int, look);
    QFETCH(QString, nextText);
    QFETCH(QString, finishText);
    QFETCH(QString, nextShown);
    QFETCH(QString, finishShown);
    QApplication::setStyle(new WizardLookStyle(look));

    Page page(true, true);
    // The constructor built the content once, not again for each button.
    QCOMPARE(page.contentBuilt, 1);
    QCOMPARE(page.nextButton()->text(), nextText);
    QCOMPARE(page.nextButtonText(), nextShown);
    // Cancel reads the same under every look in the table.
    QCOMPARE(page.cancelButton()->text(), QStringLiteral("Cancel"));
    page.setFinishText();
    QCOMPARE(page.nextButton()->text(), finishText);
    QCOMPARE(page.nextButtonText(), finishShown);
    page.setNextText();
    QCOMPARE(page.nextButton()->text(), nextText);
  }

  // The buttons emit the WizardPage signals instead of moving pages themselves; one click on each
  // must give exactly one emission of each signal.
  void buttonsAskTheWindow() {
    Page page(true, true);
    QSignalSpy next(&page, &WizardPage::goToNextPage);
    QSignalSpy quit(&page, &WizardPage::requestQuit);
    page.nextButton()->click();
    page.cancelButton()->click();
    QCOMPARE(next.count(), 1);
    QCOMPARE(quit.count(), 1);
  }

  // With no buttons, every button call must do nothing without failing, and nextButtonText()
  // returns a null QString.
  void pageWithoutButtonsIgnoresButtonCalls() {
    Page page(false, false);
    QVERIFY(!page.nextButton());
    QVERIFY(!page.cancelButton());
    QCOMPARE(page.findChildren<QPushButton *>().size(), 0);
    page.setNextText();
    page.setFinishText();
    page.hideNextButton();
    page.showNextButton();
    page.focusNextButton();
    QCOMPARE(page.nextButtonText(), QString());

    // The gate is still kept and evaluated on entry.
    MyValidator gate;
    page.setNextValidator(&gate);
    QSignalSpy changed(&gate, &MyValidator::changed);
    page.enterPage();
    QCOMPARE(changed.count(), 1);
    // A page that was never added to a wizard reports no wizard through either accessor.
    QVERIFY(!page.wizard());
    QVERIFY(!page.installerWizard());
  }

  // Entering without a gate leaves the button as it is. With a gate, each entry re-applies the
  // gate's state, even after other code changed the button in between.
  void everyEntryRefreshesTheNextButton() {
    Page page(true, false);
    page.enterPage();  // no gate: nothing happens
    QVERIFY(page.nextButton()->isEnabled());

    // Parented to the page, so Qt deletes it together with the page.
    auto *gate = new MyValidator(&page);
    // Its only source is the page's level signal, added with false as the last argument; the next
    // entry disables the button before any level is emitted.
    gate->add(&page, SIGNAL(level(bool)), MyValidator::BoolSignal, false);
    page.setNextValidator(gate);
    page.enterPage();
    QVERIFY(!page.nextButton()->isEnabled());

    // The gate reacts at once to the signal, without waiting for another entry.
    emit page.level(true);
    QVERIFY(page.nextButton()->isEnabled());
    page.nextButton()->setEnabled(false);  // anything that changed it meanwhile
    page.enterPage();
    QVERIFY(page.nextButton()->isEnabled());
  }

  // Names starting with "HBX" map to the "KDR" name under :/resources/, e.g. "HBXPlugIn.png" to
  // ":/resources/KDRPlugIn.png". Any other name only gets the prefix, and the match is
  // case-sensitive, so "hbx.png" stays "hbx.png".
  void stationPicturesMapToThermostatPictures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("plug in") << "HBXPlugIn.png"
                             << ":/resources/KDRPlugIn.png";
    QTest::newRow("plug out") << "HBXPlugOut.png"
                              << ":/resources/KDRPlugOut.png";
    QTest::newRow("product") << "HBX.png"
                             << ":/resources/KDR.png";
    QTest::newRow("other name") << "USBCable.png"
                                << ":/resources/USBCable.png";
    QTest::newRow("other case") << "hbx.png"
                                << ":/resources/hbx.png";
  }
  void stationPicturesMapToThermostatPictures() {
    QFETCH(QString, name);
    QFETCH(QString, path);
    // imagePath is static, so no page is needed.
    QCOMPARE(InstallerPage::imagePath(name), path);
  }
};

QTEST_MAIN(PageBaseTest)
#include "page_base_test.moc"
