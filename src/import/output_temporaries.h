#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace kx::import {

// The temporary files an import's QSaveFiles make beside OUT: OUT, its
// .meta and .runs, each with a dot and six random characters, that were not
// there when this was made. Where the file system offers O_TMPFILE, Qt's are
// nameless and vanish with the process; elsewhere they have these names and
// stay behind an import that was ended from outside, until removed here.
class OutputTemporaries {
public:
    explicit OutputTemporaries(const QString &output);
    void remove() const;

private:
    QStringList list() const;

    QDir m_dir;
    QString m_name;
    QStringList m_before;
};

} // namespace kx::import
