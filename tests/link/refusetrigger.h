#pragma once

// A trigger that makes the journal refuse TTrans rows, for tests of a failing database.

#include <QString>
#include <QStringList>

namespace linktest {

// `when`: the condition on NEW under which a row is refused ("true" refuses every row).
inline QStringList refuseTransSql(bool pg, const QString &when)
{
    if (pg)
        return {QStringLiteral("CREATE FUNCTION refuse_trans() RETURNS trigger AS $$ BEGIN "
                               "IF %1 THEN RAISE EXCEPTION 'refused'; END IF; "
                               "RETURN NEW; END $$ LANGUAGE plpgsql")
                    .arg(when),
                QStringLiteral("CREATE TRIGGER refuse_trans BEFORE INSERT ON TTrans FOR EACH ROW "
                               "EXECUTE FUNCTION refuse_trans()")};
    return {QStringLiteral("CREATE TRIGGER refuse_trans BEFORE INSERT ON TTrans WHEN %1 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(when == QLatin1String("true") ? QStringLiteral("1") : when)};
}

inline QString dropRefuseTransSql(bool pg)
{
    return pg ? QStringLiteral("DROP TRIGGER refuse_trans ON TTrans") : QStringLiteral("DROP TRIGGER refuse_trans");
}

} // namespace linktest
