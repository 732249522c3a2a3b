#include "sigrok_support.h"

#include <QFile>

#include <sys/stat.h>

namespace kx::import {

QStringList logicChannelNames(sigrok::Device &device)
{
    QStringList names;
    for (const auto &channel : device.channels()) {
        if (channel->type() != sigrok::ChannelType::LOGIC)
            continue;
        const int index = int(channel->index());
        while (names.size() <= index)
            names.append(QString());
        names[index] = QString::fromStdString(channel->name());
    }
    return names;
}

std::optional<quint64> sigrokRate(sigrok::Device &device)
{
    try {
        if (!device.config_check(sigrok::ConfigKey::SAMPLERATE, sigrok::Capability::GET))
            return std::nullopt;
        const auto value = Glib::VariantBase::cast_dynamic<Glib::Variant<guint64>>(
            device.config_get(sigrok::ConfigKey::SAMPLERATE));
        if (value.get() > 0)
            return quint64(value.get());
    } catch (const std::exception &) {
        // Not every device knows its rate; the data feed may still tell it.
    }
    return std::nullopt;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace kx::import
