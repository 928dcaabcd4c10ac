// Internal: the QTextEdit behind text views. It fetches nothing from the
// network and no file outside the document's own folder.
#pragma once

#include "AppKitWidgets.h"

#include <QtWidgets/QTextEdit>

class AppKitTextEdit : public AppKitWidget<QTextEdit> {
 public:
  AppKitTextEdit();
  // The folder that relative references of the shown document resolve in;
  // empty: none are loaded.
  void setDocumentFolder(const QString& folder) { fFolder = folder; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  QString fFolder;
};
