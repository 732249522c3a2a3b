#pragma once

// Reading kestrix-analyze's jsonl records in the decoder tests.
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kx::armdebug {

using Record = QJsonObject;

// A "0x…" field's value.
inline std::uint32_t hexValue(const QJsonValue &value) { return value.toString().mid(2).toUInt(nullptr, 16); }

// The records of these types in the order of the wire: posted reads are
// told when their value comes, so the output's order is not the wire's.
inline std::vector<Record> inWireOrder(const std::vector<Record> &records, std::initializer_list<const char *> types)
{
    std::vector<Record> out;
    for (const Record &r : records)
        for (const char *type : types)
            if (r.value(QLatin1String("type")).toString() == QLatin1String(type))
                out.push_back(r);
    std::stable_sort(out.begin(), out.end(), [](const Record &a, const Record &b) {
        return a.value(QLatin1String("first")).toInteger() < b.value(QLatin1String("first")).toInteger();
    });
    return out;
}

} // namespace kx::armdebug
