// A small, strict reader of the Rich Text Format that word processors write
// for plain documents, into a Qt text document.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextDocument>

#include <cstddef>

// Larger input is refused, so that a damaged file cannot take the process's
// memory; a text document with no pictures is far smaller.
inline constexpr qsizetype kRtfMaxSize = 16 * 1024 * 1024;
// Groups nested deeper than this are refused; word processors stay well
// under ten.
inline constexpr int kRtfMaxGroupDepth = 100;

// Replaces the content of `document` with the RTF text `rtf`: groups, the
// character sets \ansi, \mac, \pc, \pca with \ansicpg (single-byte code
// pages) and per-font \fcharset, the font table (\fN), the colour table
// (\cfN), \par \line \tab, \b \i \ul \strike and their 0 forms, \fsN, \ql
// \qc \qr \qj, \pard \plain, \'hh, \uN with \ucN, \binN, and the usual
// special characters. Pictures, objects, headers, footers, notes, the
// stylesheet, document information and every \* destination are skipped;
// unknown control words are ignored, as RTF asks of a reader.
//
// Refused, with `error` saying why and on which line, and the document left
// as it was: input that does not begin with {\rtf1, unbalanced groups, text
// after the document's closing brace, nesting deeper than kRtfMaxGroupDepth,
// input larger than kRtfMaxSize, malformed control words and escapes, lone
// UTF-16 surrogates, and code pages this reader does not have.
bool ReadRtfDocument(const QByteArray& rtf, QTextDocument& document, QString& error);
