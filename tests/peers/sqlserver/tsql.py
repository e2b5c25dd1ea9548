"""T-SQL text for the SQL Server stand-in: a lexer that reads literals as SQL
Server does (so a quote that is not doubled ends its string, and an unclosed
one is a syntax error), statement splitting, stored-procedure calls, and the
translation of plain statements into SQLite's dialect."""
import re

from tds import MAX, SqlType


class SqlError(Exception):
    """An error SQL Server would report: number, severity, text."""

    def __init__(self, number, text, severity=16, state=1):
        super().__init__(text)
        self.number, self.text, self.severity, self.state = number, text, severity, state


def syntax_error(near):
    return SqlError(102, "Incorrect syntax near '%s'." % near, 15)


class Token:
    # kinds: string, binary, number, ident (bare), qident ([..] or ".."), variable, op
    def __init__(self, kind, value, text):
        self.kind, self.value, self.text = kind, value, text

    def is_word(self, *words):
        return self.kind == "ident" and self.value.upper() in words

    def __repr__(self):
        return "Token(%s, %r)" % (self.kind, self.value)


_OPERATORS = ("<=", ">=", "<>", "!=", "!<", "!>", "+=", "-=", "*=", "/=",
              ",", ";", "(", ")", ".", "=", "<", ">", "+", "-", "*", "/", "%", "&", "|", "^", "~")
_NUMBER = re.compile(r"(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")
_WORD = re.compile(r"[A-Za-z_#@\u0080-\uffff][A-Za-z0-9_#@$\u0080-\uffff]*")


def tokenize(text):
    tokens, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("--", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end + 1
        elif text.startswith("/*", i):
            i = _skip_comment(text, i)
        elif c == "'" or (c in "Nn" and text.startswith("'", i + 1)):
            start = i + 1 if c == "'" else i + 2
            value, i = _quoted(text, start, "'", 105, "Unclosed quotation mark after the character string '%s'.")
            tokens.append(Token("string", value, text[start - 1:i]))
        elif c == "[":
            value, i = _quoted(text, i + 1, "]", 105, "Unclosed quotation mark after the character string '%s'.")
            tokens.append(Token("qident", value, "[" + value + "]"))
        elif c == '"':
            value, i = _quoted(text, i + 1, '"', 105, "Unclosed quotation mark after the character string '%s'.")
            tokens.append(Token("qident", value, '"' + value + '"'))
        elif text.startswith(("0x", "0X"), i):
            match = re.compile(r"0[xX]([0-9A-Fa-f]*)").match(text, i)
            digits = match.group(1)
            tokens.append(Token("binary", bytes.fromhex(digits if len(digits) % 2 == 0 else "0" + digits),
                                match.group(0)))
            i = match.end()
        elif c.isdigit() or (c == "." and i + 1 < len(text) and text[i + 1].isdigit()):
            match = _NUMBER.match(text, i)
            tokens.append(Token("number", match.group(0), match.group(0)))
            i = match.end()
        elif _WORD.match(text, i):
            match = _WORD.match(text, i)
            word = match.group(0)
            tokens.append(Token("variable" if word.startswith("@") else "ident", word, word))
            i = match.end()
        else:
            op = next((o for o in _OPERATORS if text.startswith(o, i)), None)
            if op is None:
                raise syntax_error(c)
            tokens.append(Token("op", op, op))
            i += len(op)
    return tokens


def _skip_comment(text, i):
    depth = 0
    while i < len(text):
        if text.startswith("/*", i):
            depth, i = depth + 1, i + 2
        elif text.startswith("*/", i):
            depth, i = depth - 1, i + 2
            if depth == 0:
                return i
        else:
            i += 1
    raise SqlError(113, "Missing end comment mark '*/'.", 15)


def _quoted(text, i, close, number, template):
    """The value of a quoted text starting after its opening mark (a doubled
    closing mark stands for itself) and the index after its closing mark."""
    value = []
    while i < len(text):
        if text[i] == close:
            if text.startswith(close * 2, i):
                value.append(close)
                i += 2
                continue
            return "".join(value), i + 1
        value.append(text[i])
        i += 1
    raise SqlError(number, template % "".join(value)[:128], 15)


def split_statements(tokens):
    """Statements of a batch, separated by ";" at the top level."""
    statements, current = [], []
    for token in tokens:
        if token.kind == "op" and token.value == ";":
            if current:
                statements.append(current)
            current = []
        else:
            current.append(token)
    if current:
        statements.append(current)
    return statements


# --- Names ----------------------------------------------------------------

def _is_name(token):
    return token.kind in ("ident", "qident")


def object_name(tokens, start=0):
    """(parts of a dotted object name starting at start, index after it)."""
    parts, i = [], start
    while i < len(tokens) and _is_name(tokens[i]):
        parts.append(tokens[i].value)
        i += 1
        if i < len(tokens) and tokens[i].kind == "op" and tokens[i].value == ".":
            i += 1
        else:
            break
    return parts, i


# --- Procedure calls ------------------------------------------------------

def procedure_call(statement):
    """(procedure name without database and schema, [argument values]) when
    the statement is an EXEC, or starts with a name that is no statement
    keyword; None otherwise. Arguments are literals: text, numbers, NULL."""
    if statement[0].is_word("EXEC", "EXECUTE"):
        i = 1
    elif _is_name(statement[0]) and not statement[0].is_word(*STATEMENT_KEYWORDS):
        i = 0
    else:
        return None
    parts, i = object_name(statement, i)
    if not parts:
        raise syntax_error(statement[min(i, len(statement) - 1)].text)
    arguments = []
    while i < len(statement):
        if arguments:
            if not (statement[i].kind == "op" and statement[i].value == ","):
                raise syntax_error(statement[i].text)
            i += 1
        value, i = _argument(statement, i)
        arguments.append(value)
    return parts[-1], arguments


def _argument(statement, i):
    if i < len(statement) and statement[i].kind == "variable" and i + 1 < len(statement) \
            and statement[i + 1].value == "=":
        i += 2  # named arguments are taken in their order
    if i >= len(statement):
        raise syntax_error(statement[-1].text)
    token = statement[i]
    if token.kind == "op" and token.value == "-" and i + 1 < len(statement) and statement[i + 1].kind == "number":
        return -_number(statement[i + 1].value), i + 2
    if token.kind in ("string", "binary"):
        return token.value, i + 1
    if token.kind == "number":
        return _number(token.value), i + 1
    if token.is_word("NULL"):
        return None, i + 1
    if token.kind == "ident":  # SQL Server takes a bare word as a text argument
        return token.value, i + 1
    raise syntax_error(token.text)


def _number(text):
    return float(text) if any(c in text for c in ".eE") else int(text)


STATEMENT_KEYWORDS = {
    "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", "WITH", "SET", "USE", "BEGIN", "COMMIT",
    "ROLLBACK", "SAVE", "DECLARE", "PRINT", "IF", "WHILE", "RETURN", "TRUNCATE", "MERGE", "GRANT", "REVOKE",
    "DENY", "EXEC", "EXECUTE", "GO", "WAITFOR", "RAISERROR", "THROW", "VALUES"}


# --- Translation to SQLite ------------------------------------------------

_DATE_TYPES = {"DATETIME", "DATETIME2", "SMALLDATETIME", "DATE", "TIME"}


def to_sqlite(statement):
    """The statement in SQLite's dialect: literals re-quoted, bracketed names
    double-quoted, database and schema qualifiers ("x.dbo.t", "dbo.t") dropped
    (a statement reaches the tables of its session's database only),
    and a CAST to a date type kept as text (SQLite would make it a number)."""
    out, i = [], 0
    while i < len(statement):
        token = statement[i]
        if i > 0 and statement[i - 1].is_word("AS") and token.is_word(*_DATE_TYPES):
            out.append("TEXT")
            i += 1
            continue
        if _is_name(token):
            parts, i = object_name(statement, i)
            out.append(".".join(_sqlite_name(p) for p in _without_schema(parts)))
            continue
        out.append(_sqlite_token(token))
        i += 1
    return " ".join(out)


def _without_schema(parts):
    lowered = [p.lower() for p in parts]
    if "dbo" in lowered[:-1]:
        return parts[lowered.index("dbo") + 1:]
    return parts


def _sqlite_name(name):
    if _WORD.fullmatch(name) and not name.startswith("@"):
        return name
    return '"' + name.replace('"', '""') + '"'


def _sqlite_token(token):
    if token.kind == "string":
        return "'" + token.value.replace("'", "''") + "'"
    if token.kind == "binary":
        return "X'" + token.value.hex() + "'"
    return token.value


# --- Result typing --------------------------------------------------------

def split_top(statement):
    """(the statement without "TOP n" after SELECT, n or None): SQLite takes
    the row limit as a LIMIT at the end."""
    if len(statement) > 2 and statement[0].is_word("SELECT") and statement[1].is_word("TOP") \
            and statement[2].kind == "number":
        return statement[:1] + statement[3:], int(statement[2].value)
    return statement, None


def select_shape(statement):
    """For a SELECT: (its select-list items as token lists, the name of the
    first table after FROM or None); None for other statements."""
    if not statement or not statement[0].is_word("SELECT"):
        return None
    items, current, depth, i = [], [], 0, 1
    while i < len(statement):
        token = statement[i]
        if token.kind == "op" and token.value in "()":
            depth += 1 if token.value == "(" else -1
        if depth == 0 and token.is_word("FROM", "WHERE", "ORDER", "GROUP", "UNION", "INTO"):
            break
        if depth == 0 and token.kind == "op" and token.value == ",":
            items.append(current)
            current = []
        else:
            current.append(token)
        i += 1
    items.append(current)
    table = None
    if i < len(statement) and statement[i].is_word("FROM"):
        parts, _ = object_name(statement, i + 1)
        table = parts[-1] if parts else None
    return items, table


def is_star(item):
    return len(item) == 1 and item[0].value == "*"


def column_reference(item):
    """The column an item names as it is (with or without an alias), or None."""
    if item and _is_name(item[0]):
        parts, end = object_name(item)
        rest = item[end:]
        if not rest or (len(rest) == 1 and _is_name(rest[0])) or (len(rest) == 2 and rest[0].is_word("AS")):
            return parts[-1]
    return None


def cast_type(item):
    """The type of an item written as CAST(... AS type), or None."""
    if len(item) < 6 or not item[0].is_word("CAST") or item[1].value != "(":
        return None
    depth = 0
    for i, token in enumerate(item[1:], 1):
        if token.kind == "op" and token.value in "()":
            depth += 1 if token.value == "(" else -1
        if depth == 1 and token.is_word("AS"):
            return parse_type(item[i + 1:])
    return None


def parse_type(tokens):
    """The SqlType written at the start of tokens (e.g. VARCHAR(10)), or None."""
    if not tokens or tokens[0].kind not in ("ident", "qident"):
        return None
    arguments = []
    if len(tokens) > 2 and tokens[1].value == "(":
        for token in tokens[2:]:
            if token.value == ")":
                break
            if token.kind == "number":
                arguments.append(int(token.value))
            elif token.is_word("MAX"):
                arguments.append(MAX)
    return make_type(tokens[0].value.lower(), arguments)


def make_type(name, arguments=()):
    aliases = {"char": "varchar", "nchar": "nvarchar", "binary": "varbinary", "datetime2": "datetime",
               "smalldatetime": "datetime", "date": "datetime", "integer": "int", "double": "float",
               "text": "varchar", "ntext": "nvarchar", "blob": "varbinary"}
    unlimited = name in ("text", "ntext", "blob")
    name = aliases.get(name, name)
    if name in ("varchar", "nvarchar", "varbinary"):
        return SqlType(name, MAX if unlimited else arguments[0] if arguments else 30)
    if name in ("decimal", "numeric"):
        precision = arguments[0] if arguments else 18
        return SqlType(name, precision=precision, scale=arguments[1] if len(arguments) > 1 else 0)
    if name in ("tinyint", "smallint", "int", "bigint", "bit", "float", "real", "datetime"):
        return SqlType(name)
    return None
