#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace kxtest {

// Hand-made captures, each with the lines an analysis of it gives when the
// file is called kFixtureFile.
struct Fixture {
    const char *name;
    QByteArray capture;
    QStringList lines;
};

// gtest shows a failing case by its name.
inline void PrintTo(const Fixture &f, std::ostream *os) { *os << f.name; }

inline const QString kFixtureFile = QStringLiteral("fixture.jtg");

const std::vector<Fixture> &fixtures();
const Fixture &fixture(const char *name);

} // namespace kxtest
