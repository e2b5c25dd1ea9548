"""The analytics database of the recorder: counter rows (rule type 12 marks
people counters, other rows carry statistics) and the alarm rows of devices
that report alarms in a polled document. Each procedure stores one row and
answers with that row's idx."""
from engine import procedure, schema
from tds import SqlType

ANALYTICS = "QUORL-VA"
IDX = [("idx", SqlType("int"))]


@schema(ANALYTICS)
def create_analytics(connection):
    connection.executescript("""
        CREATE TABLE IF NOT EXISTS vacounter (
            idx INTEGER PRIMARY KEY,
            camera INT NOT NULL,
            rule_id INT NOT NULL,
            rule_type INT NOT NULL,
            start_time DATETIME NOT NULL,
            insert_time DATETIME NOT NULL,
            counter_value INT NOT NULL,
            rule_name NVARCHAR(100) NOT NULL,
            private INT NOT NULL,
            xml NVARCHAR(4000));
        CREATE TABLE IF NOT EXISTS va_alarms (
            idx INTEGER PRIMARY KEY,
            camera INT NOT NULL,
            rule_id INT NOT NULL,
            rule_type INT NOT NULL,
            start_time DATETIME NOT NULL,
            end_time DATETIME NOT NULL,
            object_count INT NOT NULL,
            duration INT NOT NULL,
            rule_name NVARCHAR(256) NOT NULL,
            description NVARCHAR(256) NOT NULL,
            private INT NOT NULL);
    """)


def _va(session):
    return session.connection(ANALYTICS)


@procedure("sp_insert_va_counter", ["camera", "rule_id", "rule_type", "start_time", "insert_time",
                                    "counter_value", "rule_name", "private", "xml"], IDX, optional=1)
def insert_va_counter(session, camera, rule_id, rule_type, start, insert, value, name, private, xml=None):
    cursor = _va(session).execute(
        "INSERT INTO vacounter (camera, rule_id, rule_type, start_time, insert_time, counter_value, rule_name,"
        " private, xml) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (camera, rule_id, rule_type, start, insert, value, name, private, xml))
    return [[cursor.lastrowid]]


@procedure("sp_insert_va_alarms", ["camera", "rule_id", "rule_type", "start_time", "end_time", "object_count",
                                   "duration", "rule_name", "description", "private"], IDX)
def insert_va_alarms(session, camera, rule_id, rule_type, start, end, count, duration, name, description,
                     private):
    cursor = _va(session).execute(
        "INSERT INTO va_alarms (camera, rule_id, rule_type, start_time, end_time, object_count, duration,"
        " rule_name, description, private) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (camera, rule_id, rule_type, start, end, count, duration, name, description, private))
    return [[cursor.lastrowid]]
