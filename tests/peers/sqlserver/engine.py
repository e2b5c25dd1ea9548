"""Runs the T-SQL batches of one client session of the SQL Server stand-in on
SQLite files (one per database) and answers in TDS tokens.

Plain statements are translated (tsql.to_sqlite) and run by SQLite; stored
procedure calls go to the Python handlers registered with @procedure."""
import decimal
import os
import re
import sqlite3

import tds
import tsql
from tds import SqlType
from tsql import SqlError

DATABASES = ["master", "QUORL-DVR", "QUORL-POS", "QUORL-AUDIT", "QUORL-VA", "QUORL-SETTINGS"]

# name (lower case) -> (handler, parameter names, result columns [(name, SqlType)])
PROCEDURES = {}
# database name -> [functions that create its objects on a fresh SQLite file]
SCHEMAS = {}


def procedure(name, parameters, columns, optional=0):
    """Registers handler(session, *arguments) -> [rows] as the stored
    procedure name; every call answers with one result set of columns. The
    last `optional` parameters may be left out (the handler's defaults)."""
    def register(handler):
        PROCEDURES[name.lower()] = (handler, parameters, columns, optional)
        return handler
    return register


def schema(database):
    """Registers create(connection) to lay out database's tables and views."""
    def register(create):
        SCHEMAS.setdefault(database.upper(), []).append(create)
        return create
    return register


def canonical_database(name):
    return next((d for d in DATABASES if d.lower() == (name or "").lower()), None)


def create_databases(directory):
    for database in DATABASES:
        connection = sqlite3.connect(database_file(directory, database))
        for create in SCHEMAS.get(database.upper(), []):
            create(connection)
        connection.commit()
        connection.close()


def database_file(directory, database):
    return os.path.join(directory, database.lower() + ".sqlite")


class Session:
    def __init__(self, directory, database):
        self.directory = directory
        self.database = canonical_database(database) or "master"
        self._connections = {}

    def connection(self, database=None):
        database = database or self.database
        if database not in self._connections:
            connection = sqlite3.connect(database_file(self.directory, database), timeout=10,
                                         isolation_level=None, check_same_thread=False)
            self._connections[database] = connection
        return self._connections[database]

    def close(self):
        for connection in self._connections.values():
            connection.close()

    def run_batch(self, text):
        """(token stream of the answer, SqlError or None)."""
        try:
            statements = tsql.split_statements(tsql.tokenize(text))
        except SqlError as error:
            return _error_answer(error), error
        answer = b""
        for number, statement in enumerate(statements):
            more = tds.DONE_MORE if number < len(statements) - 1 else tds.DONE_FINAL
            try:
                answer += self._run_statement(statement, more)
            except SqlError as error:
                return answer + _error_answer(error), error
        return answer or tds.done(), None

    def _run_statement(self, statement, more):
        first = statement[0]
        if first.is_word("USE"):
            return self._use(statement, more)
        if first.is_word("SET"):
            return tds.done(more)
        if first.is_word("BEGIN", "COMMIT", "ROLLBACK"):
            self._sqlite(" ".join(t.value for t in statement[:1]))
            return tds.done(more)
        call = tsql.procedure_call(statement)
        if call:
            return self._call(call[0], call[1], more)
        return self._plain(statement, more)

    def _use(self, statement, more):
        parts, _ = tsql.object_name(statement, 1)
        database = canonical_database(parts[0] if parts else "")
        if not database:
            raise SqlError(911, "Database '%s' does not exist. Make sure that the name is entered correctly."
                           % (parts[0] if parts else ""))
        old, self.database = self.database, database
        return (tds.envchange(1, database, old)
                + tds.message(5701, "Changed database context to '%s'." % database, 0, 2) + tds.done(more))

    @staticmethod
    def _result_set(columns, rows):
        try:
            return tds.colmetadata(columns) + b"".join(tds.row(columns, r) for r in rows)
        except (ValueError, OverflowError, decimal.InvalidOperation) as error:
            raise SqlError(245, "Conversion failed: %s" % error)

    def _call(self, name, arguments, more):
        found = PROCEDURES.get(name.lower())
        if not found:
            raise SqlError(2812, "Could not find stored procedure '%s'." % name)
        handler, parameters, columns, optional = found
        if len(arguments) > len(parameters):
            raise SqlError(8144, "Procedure or function %s has too many arguments specified." % name)
        if len(arguments) < len(parameters) - optional:
            raise SqlError(201, "Procedure or function '%s' expects parameter '@%s', which was not supplied."
                           % (name, parameters[len(arguments)]))
        try:
            rows = handler(self, *arguments)
        except sqlite3.Error as error:
            raise _sql_error(error)
        return (self._result_set(columns, rows)
                + tds.done_in_proc(tds.DONE_COUNT | tds.DONE_MORE, tds.CMD_SELECT, len(rows))
                + tds.return_status(0) + tds.done_proc(more))

    def _plain(self, statement, more):
        statement, limit = tsql.split_top(statement)
        cursor = self._sqlite(tsql.to_sqlite(statement) + ("" if limit is None else " LIMIT %d" % limit))
        if cursor.description is None:
            command = {"INSERT": tds.CMD_INSERT, "UPDATE": tds.CMD_UPDATE, "DELETE": tds.CMD_DELETE}.get(
                statement[0].value.upper(), tds.CMD_OTHER)
            if command == tds.CMD_OTHER:
                return tds.done(more)
            return tds.done(more | tds.DONE_COUNT, command, max(cursor.rowcount, 0))
        rows = cursor.fetchall()
        columns = list(zip([d[0] for d in cursor.description], self._result_types(statement, cursor, rows)))
        return self._result_set(columns, rows) + tds.done(more | tds.DONE_COUNT, tds.CMD_SELECT, len(rows))

    def _sqlite(self, sql):
        try:
            return self.connection().execute(sql)
        except (sqlite3.Error, OverflowError) as error:
            raise _sql_error(error)

    def _result_types(self, statement, cursor, rows):
        """Each column's type as SQL Server would declare it: a CAST's type, a
        table column's declared type, else one that holds every value."""
        declared = [None] * len(cursor.description)
        shape = tsql.select_shape(statement)
        if shape:
            items, table = shape
            table_types = self._table_types(table) if table else {}
            if len(items) == 1 and tsql.is_star(items[0]):
                declared = list(table_types.values()) if len(table_types) == len(declared) else declared
            elif len(items) == len(declared):
                declared = [tsql.cast_type(item) or table_types.get((tsql.column_reference(item) or "").lower())
                            for item in items]
        return [t or _type_of_values([r[i] for r in rows]) for i, t in enumerate(declared)]

    def _table_types(self, table):
        try:
            info = self.connection().execute('PRAGMA table_info("%s")' % table.replace('"', '""')).fetchall()
        except sqlite3.Error:
            return {}
        return {row[1].lower(): tsql.parse_type(tsql.tokenize(row[2] or "")) for row in info}


def _type_of_values(values):
    present = [v for v in values if v is not None]
    if not present:
        return SqlType("int")  # SQL Server's type of a bare NULL
    if all(isinstance(v, int) for v in present):
        return SqlType("int") if all(-2 ** 31 <= v < 2 ** 31 for v in present) else SqlType("bigint")
    if all(isinstance(v, (int, float)) for v in present):
        return SqlType("float")
    if all(isinstance(v, bytes) for v in present):
        return SqlType("varbinary", tds.MAX if max(map(len, present)) > 8000 else 8000)
    longest = max(len(str(v)) for v in present)
    return SqlType("nvarchar", tds.MAX if longest > 4000 else 4000)


def _error_answer(error):
    return tds.message(error.number, error.text, error.severity, error.state) + tds.done(tds.DONE_ERROR)


_SQLITE_ERRORS = [
    (re.compile(r"no such table: (?:\w+\.)?(.+)"), 208, "Invalid object name '%s'."),
    (re.compile(r"no such column: (.+)"), 207, "Invalid column name '%s'."),
    (re.compile(r'near "(.*)": syntax error', re.S), 102, "Incorrect syntax near '%s'."),
    (re.compile(r"incomplete input()"), 102, "Incorrect syntax near '%s'."),
    (re.compile(r"table (\S+) already exists"), 2714, "There is already an object named '%s' in the database."),
    (re.compile(r"UNIQUE constraint failed: (.+)"), 2627, "Violation of UNIQUE KEY constraint on %s."),
]


def _sql_error(error):
    text = str(error)
    for pattern, number, template in _SQLITE_ERRORS:
        match = pattern.match(text)
        if match:
            return SqlError(number, template % match.group(1), 15 if number == 102 else 16)
    return SqlError(50000, text)
