#pragma once

#include "core/AppSettings.h"

#include <QString>

// What the screening makes of a finished answer.
struct Screened {
    enum class Verdict { accepted, skip, rejected };
    Verdict verdict = Verdict::accepted;
    QString text;   // the cleaned answer
    QString reason; // for a rejection, as logged
};

// Cleans a finished answer of the prompt's tags and judges it: a reply may say there is nothing to
// answer (SKIP) or run far too long, a rewrite may have answered its draft instead of rewriting it.
Screened screen(SuggestionKind kind, const QString& source, const QString& rawFinal);
