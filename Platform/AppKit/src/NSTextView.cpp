// Text views and scroll views on QTextEdit, and reading documents into them.
#include <AppKit/NSScrollView.h>
#include <AppKit/NSTextView.h>

#include "AppKitTextEdit.h"

#include <RTF/RtfReader.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QPalette>
#include <QtWidgets/QStyle>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>

#include <cstdio>

namespace {

// Whole-file reads are bounded: a document to show is far smaller.
constexpr qint64 kHtmlMaxSize = 16 * 1024 * 1024;

QTextEdit* EditOf(const NSView* view) { return static_cast<QTextEdit*>(view->qtWidget()); }

void SetBackground(QTextEdit* edit, bool draws) {
  if (edit == nullptr) return;
  QPalette palette = edit->palette();
  // A transparent base and an unfilled viewport together let whatever lies behind show through.
  // Turning drawing on again takes the colour from the style's standard palette, not from an
  // earlier custom one.
  palette.setColor(QPalette::Base, draws ? edit->style()->standardPalette().color(QPalette::Base) : QColor(Qt::transparent));
  edit->setPalette(palette);
  edit->viewport()->setAutoFillBackground(draws);
}

bool ReadBounded(const QString& path, qint64 limit, QByteArray& bytes, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot open " + path + ": " + file.errorString();
    return false;
  }
  // Asking for one byte past the limit tells a file that just fits from one that is too large,
  // without reading the rest: with a limit of 100, a 100-byte file passes and a 5000-byte one
  // stops at 101 bytes and is refused.
  bytes = file.read(limit + 1);
  if (bytes.size() > limit) {
    error = path + " is larger than " + QString::number(limit) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

AppKitTextEdit::AppKitTextEdit() {
  setReadOnly(true);
  // Comes after setReadOnly, which puts in its own interaction flags and would overwrite these.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// QTextEdit calls this for the pictures and style sheets a document names. An invalid QVariant
// means nothing was loaded from here, which is the answer for absolute names, names with a scheme,
// and everything while no folder is set.
QVariant AppKitTextEdit::loadResource(int, const QUrl& name) {
  if (fFolder.isEmpty() || !name.isRelative() || !name.scheme().isEmpty()) return QVariant();
  const QString base = QDir(fFolder).canonicalPath();
  const QString path = QFileInfo(QDir(fFolder).filePath(name.path())).canonicalFilePath();
  // Both paths are canonical, so ".." and symbolic links are resolved before they are compared,
  // and a missing file gives an empty path. The added slash matters: with base "/a/doc",
  // "/a/doc/p.png" passes but "/a/doc2/p.png" does not.
  if (base.isEmpty() || path.isEmpty() || !path.startsWith(base + "/")) return QVariant();
  QByteArray bytes;
  QString error;
  if (!ReadBounded(path, kHtmlMaxSize, bytes, error)) return QVariant();
  return bytes;
}

NSTextView::NSTextView() : NSView(new AppKitTextEdit, true) {}

NSTextView::NSTextView(NSRect frame) : NSTextView() { setFrame(frame); }

NSTextView::NSTextView(QTextEdit* edit, bool ownsWidget) : NSView(edit, ownsWidget) {}

QTextEdit* NSTextView::qtTextEdit() const { return EditOf(this); }

NSString NSTextView::string() const {
  QTextEdit* edit = EditOf(this);
  return NSString(edit != nullptr ? edit->toPlainText().toStdString() : std::string());
}

void NSTextView::setString(const NSString& text) {
  if (QTextEdit* edit = EditOf(this)) edit->setPlainText(QString::fromStdString(text.UTF8String()));
}

void NSTextView::insertText(const NSString& text) {
  QTextEdit* edit = EditOf(this);
  if (edit == nullptr || text.isNil()) return;
  QTextCursor cursor = edit->textCursor();
  // Inserting through the cursor replaces the selected text, if there is some.
  cursor.insertText(QString::fromStdString(text.UTF8String()));
  edit->setTextCursor(cursor);
}

// The suffix, in any letter case, picks the reader. The view's text is replaced only once the file
// has been read, and for RTF also parsed, so a failure leaves the old content, prints the reason
// to stderr and returns false.
bool NSTextView::readRTFDFromFile(const NSString& path) {
  QTextEdit* edit = EditOf(this);
  if (edit == nullptr || path.isNil()) return false;
  const QString given = QString::fromStdString(path.UTF8String());
  const QFileInfo info(given);
  const QString suffix = info.suffix().toLower();
  QString error;
  bool ok = false;
  QString folder = info.absolutePath();
  if (suffix == "rtfd" || suffix == "rtf") {
    // A .rtfd is a folder: its text is TXT.rtf, its pictures beside it.
    const QString file = suffix == "rtfd" ? QDir(given).filePath("TXT.rtf") : given;
    if (suffix == "rtfd") folder = info.absoluteFilePath();
    QByteArray bytes;
    QTextDocument document;
    if (ReadBounded(file, kRtfMaxSize, bytes, error) && ReadRtfDocument(bytes, document, error)) {
      edit->clear();
      // Copy into the view's own document, keeping its formats.
      QTextCursor(edit->document()).insertFragment(QTextDocumentFragment(&document));
      ok = true;
    }
  } else if (suffix == "html" || suffix == "htm") {
    QByteArray bytes;
    if (ReadBounded(given, kHtmlMaxSize, bytes, error)) {
      // Set before setHtml, because loadResource resolves the page's relative names against this
      // folder.
      static_cast<AppKitTextEdit*>(edit)->setDocumentFolder(folder);
      edit->setHtml(QString::fromUtf8(bytes));
      ok = true;
    }
  } else {
    error = given + " is not an .rtfd, .rtf or .html document";
  }
  if (!ok) {
    std::fprintf(stderr, "readRTFDFromFile: %s\n", error.toStdString().c_str());
    return false;
  }
  // Filling the document can leave the cursor at its end; this brings the view to the top, and a
  // following insertText goes in there.
  edit->moveCursor(QTextCursor::Start);
  return true;
}

void NSTextView::setDrawsBackground(bool flag) {
  fDrawsBackground = flag;
  SetBackground(EditOf(this), flag);
}

NSScrollView::NSScrollView() : NSScrollView(static_cast<QTextEdit*>(new AppKitTextEdit)) {}

NSScrollView::NSScrollView(NSRect frame) : NSScrollView() { setFrame(frame); }

NSScrollView::NSScrollView(QTextEdit* edit) : NSView(edit, true) {
  // The text view and the scroll view share one widget. Passing false leaves its ownership with
  // the scroll view alone.
  fDocument = std::shared_ptr<NSTextView>(new NSTextView(edit, false));
  fDocument->attachTo(this);
}

void NSScrollView::setDrawsBackground(bool flag) {
  fDrawsBackground = flag;
  if (auto* edit = EditOf(this)) {
    edit->setFrameShape(flag ? QFrame::StyledPanel : QFrame::NoFrame);
    // The base is painted only if both views want it: with the flag true but the text view's off,
    // the frame shows around a transparent page.
    SetBackground(edit, flag && fDocument->drawsBackground());
  }
}
