// In-place ascending sort of a string list.
#pragma once

class CStringList;

// Orders the values by strcmp; the nodes keep their places and only the
// values move between them, so positions held by the caller stay valid.
void SortList(CStringList* list);
