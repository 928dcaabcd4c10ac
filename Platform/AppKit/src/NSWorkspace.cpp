// The workspace: web addresses open through Qt's desktop services (the
// user's browser, by xdg-open on this platform).
#include <AppKit/NSWorkspace.h>

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

NSWorkspace* NSWorkspace::sharedWorkspace() {
  static NSWorkspace* workspace = new NSWorkspace;
  return workspace;
}

bool NSWorkspace::openURL(const NSURL& url) {
  const QUrl qtUrl(QString::fromStdString(url.absoluteString().UTF8String()), QUrl::StrictMode);
  if (!qtUrl.isValid()) return false;
  return QDesktopServices::openUrl(qtUrl);
}
