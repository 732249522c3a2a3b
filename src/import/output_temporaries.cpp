/*
 * Lists matching names beside the output at construction, and remove() deletes those that appeared
 * since, so an object must be made before the import opens its files.
 */
#include "output_temporaries.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kx::import {

// list() reads m_dir and m_name, so m_before has to stay declared after both.
OutputTemporaries::OutputTemporaries(const QString &output)
    : m_dir(QFileInfo(output).absoluteDir()), m_name(QFileInfo(output).fileName()), m_before(list())
{
}

void OutputTemporaries::remove() const
{
    for (const QString &name : list())
        if (!m_before.contains(name))
            QFile::remove(m_dir.filePath(name));
}

QStringList OutputTemporaries::list() const
{
    QStringList found;
    const QRegularExpression temporary(
        QStringLiteral("^%1(\\.meta|\\.runs)?\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(m_name)));
    for (const QString &name : m_dir.entryList(QDir::Files | QDir::Hidden))
        if (temporary.match(name).hasMatch())
            found << name;
    return found;
}

} // namespace kx::import
