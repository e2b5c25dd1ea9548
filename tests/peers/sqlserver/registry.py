"""The recorder's registry in the settings database: its table, the view
vw_registry and the stored procedures the registry calls use.

Keys are stored in their regulated form (upper case, ending in "\\", with
everything up to "DRX TECH\\" cut when that does not stand at the start),
so "SOFTWARE\\DRX Tech\\Quorl DVR\\Channel1" and "Quorl DVR\\Channel1\\" are one
key. Every procedure answers with one row whose column key_value holds the
answer as text: NULL for a key that does not exist. sp_get_registry_key
answers a value that does not exist with the default its caller passed, as
the recorder's procedure does.

Adding a stored procedure: write handler(session, *arguments) that returns
the rows of its one result set, decorate it with
@procedure(name, [parameter names], [(column name, SqlType)]), and make sure
its module is imported by standin.py. session.connection(database) is that
database's SQLite connection; the tables and views a procedure needs are laid
by a function decorated with @schema(database)."""
from engine import procedure, schema
from tds import SqlType

KEY_VALUE = [("key_value", SqlType("nvarchar", 4000))]
SETTINGS = "QUORL-SETTINGS"


@schema(SETTINGS)
def create_registry(connection):
    connection.executescript("""
        CREATE TABLE IF NOT EXISTS registry (
            idx INTEGER PRIMARY KEY,
            user_name NVARCHAR(256) NOT NULL COLLATE NOCASE,
            path_name NVARCHAR(1024) NOT NULL,
            value_name NVARCHAR(256) NOT NULL COLLATE NOCASE,
            value NVARCHAR(4000),
            UNIQUE (user_name, path_name, value_name));
        CREATE VIEW IF NOT EXISTS vw_registry AS
            SELECT idx, path_name, user_name, value_name, value FROM registry;
    """)


def regulate(path):
    path = _with_backslash((path or "").upper())
    cut = path.find("DRX TECH\\")
    if cut > 0:
        path = path[cut + len("DRX TECH\\"):]
    return _with_backslash(path)


def _with_backslash(path):
    return path if not path or path.endswith("\\") else path + "\\"


def _settings(session):
    return session.connection(SETTINGS)


def _keys_at_or_below(user, path):
    # LIKE would take "_" and "%" in a path as wildcards: compare the prefix.
    return "user_name = ? AND substr(path_name, 1, ?) = ?", (user, len(path), path)


@procedure("sp_get_registry_key", ["user_name", "path", "value_name", "default_value"], KEY_VALUE)
def get_registry_key(session, user, path, name, default):
    """The value's text, or the caller's default when the key has no such value."""
    row = _settings(session).execute(
        "SELECT value FROM registry WHERE user_name = ? AND path_name = ? AND value_name = ?",
        (user, regulate(path), name)).fetchone()
    return [[row[0] if row else default]]


@procedure("sp_set_registry_key", ["user_name", "path", "value_name", "value"], KEY_VALUE)
def set_registry_key(session, user, path, name, value):
    _settings(session).execute(
        "INSERT INTO registry (user_name, path_name, value_name, value) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (user_name, path_name, value_name) DO UPDATE SET value = excluded.value",
        (user, regulate(path), name, value))
    return [[value]]


@procedure("sp_enum_registry_key", ["user_name", "path", "index"], KEY_VALUE)
def enum_registry_key(session, user, path, index):
    """The name of the index-th direct sub-key of path, or "0" past the last."""
    path = regulate(path) if path else ""
    where, arguments = _keys_at_or_below(user, path)
    paths = _settings(session).execute("SELECT DISTINCT path_name FROM registry WHERE " + where, arguments)
    children = sorted({p[len(path):].split("\\", 1)[0] for (p,) in paths if len(p) > len(path)})
    return [[children[int(index)] if 0 <= int(index) < len(children) else "0"]]


@procedure("sp_clear_registry_key", ["user_name", "path"], KEY_VALUE)
def clear_registry_key(session, user, path):
    """Removes every value of the key and of the keys below it."""
    return _delete_below(session, user, path)


@procedure("sp_delete_registry_key", ["user_name", "path"], KEY_VALUE)
def delete_registry_key(session, user, path):
    return _delete_below(session, user, path)


def _delete_below(session, user, path):
    where, arguments = _keys_at_or_below(user, regulate(path))
    cursor = _settings(session).execute("DELETE FROM registry WHERE " + where, arguments)
    return [[str(cursor.rowcount)]]


@procedure("sp_delete_registry_value", ["user_name", "path", "value_name"], KEY_VALUE)
def delete_registry_value(session, user, path, name):
    cursor = _settings(session).execute(
        "DELETE FROM registry WHERE user_name = ? AND path_name = ? AND value_name = ?",
        (user, regulate(path), name))
    return [[str(cursor.rowcount)]]


@procedure("sp_check_registry_key", ["user_name", "path", "value_name"], KEY_VALUE)
def check_registry_key(session, user, path, name):
    """"1" when the key holds the value, else "0"."""
    found = get_registry_key(session, user, path, name, None)[0][0] is not None
    return [["1" if found else "0"]]
