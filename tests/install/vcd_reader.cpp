/*
 * Turns VCD text back into samples and checks it strictly on the way. readVcd gives each line to
 * declaration until the definitions end, and to body after that; body hands time stamps to
 * advanceTo and value lines to change. They share the Reader's state: change sets the current
 * levels, and advanceTo stores them for the time that has passed. The first line that does not fit
 * ends the reading.
 */
#include "vcd_reader.h"

#include <QList>
#include <QMap>

namespace kxtest {

namespace {

// The bit follows from the wire's name, so a dump is free in its choice of ids.
const QMap<QByteArray, unsigned> kBitOfWire{{"TMS", 0x01}, {"TDO", 0x02}, {"TDI", 0x04}, {"TCK", 0x08}};

struct Reader {
    QMap<QByteArray, unsigned> bitOfId;
    unsigned state = 0;
    bool haveTime = false;
    unsigned long long time = 0;
    unsigned long long period = 1;
    std::vector<unsigned char> samples;
    ReadBack out;

    bool fail(const QString &why)
    {
        out.error = why;
        return false;
    }

    bool declaration(const QList<QByteArray> &words)
    {
        if (words.value(0) == "$timescale" && words.size() == 4)
            out.timescale = words[1] + ' ' + words[2];
        if (words.value(0) != "$var")
            return true;
        // The accepted form has six words, as in "$var wire 1 C TCK $end": the id is the fourth
        // and the name the fifth.
        if (words.size() != 6 || words[1] != "wire" || words[2] != "1" || !kBitOfWire.contains(words[4]))
            return fail(QStringLiteral("odd declaration"));
        bitOfId[words[3]] = kBitOfWire[words[4]];
        return true;
    }

    // Samples before `until` keep the state that held since the last stamp.
    bool advanceTo(unsigned long long until)
    {
        if (haveTime && until <= time)
            return fail(QStringLiteral("time %1 does not grow").arg(until));
        if (!haveTime && until != 0)
            return fail(QStringLiteral("the dump does not start at 0"));
        if (until % period != 0)
            return fail(QStringLiteral("time %1 is not on a sample").arg(until));
        if (haveTime) {
            // With a period of 10 and one sample stored, the stamp #40 fills up to 40 / 10 = 4
            // samples, adding three of the current state.
            while (samples.size() < until / period)
                samples.push_back(static_cast<unsigned char>(state));
        }
        haveTime = true;
        time = until;
        return true;
    }

    bool change(const QByteArray &line)
    {
        const QByteArray id = line.mid(1);
        if (!bitOfId.contains(id) || (line[0] != '0' && line[0] != '1'))
            return fail(QStringLiteral("odd value line ") + QString::fromLatin1(line));
        const unsigned bit = bitOfId[id];
        const unsigned next = line[0] == '1' ? (state | bit) : (state & ~bit);
        // Only the initial values may repeat what a wire already holds.
        if (time != 0 && next == state)
            return fail(QStringLiteral("a value line at %1 changes nothing").arg(time));
        state = next;
        return true;
    }

    bool body(const QByteArray &line)
    {
        if (line == "$dumpvars" || line == "$end")
            return true;
        if (line.startsWith('#')) {
            bool ok = false;
            const unsigned long long t = line.mid(1).toULongLong(&ok);
            return ok ? advanceTo(t) : fail(QStringLiteral("odd time stamp"));
        }
        return change(line);
    }
};

} // namespace

ReadBack readVcd(const QByteArray &text, unsigned long long period)
{
    Reader r;
    r.period = period;
    bool inBody = false;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const bool ok = inBody ? r.body(line) : r.declaration(line.split(' '));
        // The samples are moved into the result only after the loop, so they are empty here.
        if (!ok)
            return r.out;
        if (line == "$enddefinitions $end")
            inBody = true;
    }
    // Counts distinct ids, so two wires that share one id fail as well.
    if (r.bitOfId.size() != 4)
        r.fail(QStringLiteral("not four wires"));
    else if (!text.endsWith('\n'))
        r.fail(QStringLiteral("unterminated last line"));
    else
        r.out.ok = true;
    r.out.samples = std::move(r.samples);
    return r.out;
}

} // namespace kxtest
