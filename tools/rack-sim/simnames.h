#pragma once

// Names of faults and counters as the control channel and the dumps spell them.

#include "racksim.h"

#include <QJsonObject>
#include <QStringView>

#include <optional>

namespace racksim {

QString faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(QStringView name);
bool faultKindTakesArg(FaultKind kind);
QString readerFaultKindName(ReaderFaultKind kind);
std::optional<ReaderFaultKind> readerFaultKindFromName(QStringView name);

// install, delete, bypass, clear, or 0x.. for a command the console never sends.
QString readerCommandName(quint8 command);

QJsonObject faultJson(const Fault &fault);
QJsonObject readerFaultJson(const ReaderFault &fault);
QJsonObject countersJson(const RackCounters &counters);

} // namespace racksim
