/*
 * Gives installer pages their concrete window and maps the picture names they ask for to resource
 * paths.
 */
#include "InstallerPage.h"

#include "InstallerWizard.h"

InstallerWizard *InstallerPage::installerWizard() const { return dynamic_cast<InstallerWizard *>(wizard()); }

QString InstallerPage::imagePath(const QString &name) {
  static const struct {
    const char *asked;
    const char *shown;
  } renames[] = {
      {"HBX.png", "KDR.png"},
      {"HBXPlugIn.png", "KDRPlugIn.png"},
      {"HBXPlugOut.png", "KDRPlugOut.png"},
  };
  const QString prefix = QStringLiteral(":/resources/");
  // Only exact names in the table are swapped: "HBX.png" becomes ":/resources/KDR.png"; any other
  // name is prefixed unchanged.
  for (const auto &r : renames)
    if (name == QLatin1String(r.asked)) return prefix + QLatin1String(r.shown);
  return prefix + name;
}
