// Package lists: the comma-separated texts that Android's driver settings take,
// kept in fixed buffers and cut, never refused, at LIST_MAX characters.
#include <cstring>

#include "velquor.h"

// Builds and walks comma-separated texts whose only state is the terminated text itself, so
// lengths and counts are found by scanning. list_append and list_fill both write through
// append_bounded, which stops at LIST_MAX and restores the terminator. Items are read by calling
// list_iter_start once, then list_iter_next until it returns null.
void list_clear(pkg_list &list)
{
    memset(list.text, 0, sizeof list.text);
}

bool list_empty(const pkg_list &list)
{
    return list.text[0] == '\0';
}

// len must be the current text length; it advances by what was copied. At 4090, a ten-character
// piece loses its last five characters and len becomes 4095.
static void append_bounded(pkg_list &list, size_t &len, const char *piece)
{
    size_t room = LIST_MAX - len;
    size_t n = strnlen(piece, room);
    memcpy(list.text + len, piece, n);
    len += n;
    list.text[len] = '\0';
}

void list_append(pkg_list &list, const char *item)
{
    size_t len = strnlen(list.text, LIST_MAX);
    if (len != 0 && len + 1 <= LIST_MAX)
        append_bounded(list, len, ",");
    append_bounded(list, len, item);
}

int list_count(const pkg_list &list)
{
    if (list.text[0] == '\0')
        return 0;
    int count = 1;
    for (const char *p = list.text; *p; p++)
        if (*p == ',')
            count++;
    return count;
}

// Repeats word once per item of src: "a,b,c" with "x" gives "x,x,x". dst is emptied before src is
// read, so the two must be different lists.
void list_fill(const pkg_list &src, const char *word, pkg_list &dst)
{
    dst.text[0] = '\0';
    if (src.text[0] == '\0')
        return;
    int k = list_count(src);
    size_t len = 0;
    append_bounded(dst, len, word);
    for (int i = 1; i < k && len < LIST_MAX; i++) {
        append_bounded(dst, len, ",");
        append_bounded(dst, len, word);
    }
}

void list_copy(pkg_list &dst, const pkg_list &src)
{
    size_t n = strnlen(src.text, LIST_MAX);
    memmove(dst.text, src.text, n);
    dst.text[n] = '\0';
}

void list_iter_start(list_iter &it, const pkg_list &list)
{
    list_copy(it.scratch, list);
    it.next = it.scratch.text;
}

// Empty items are skipped, though list_count counts them. The returned pointer lies inside
// it.scratch and lasts only until the iterator is restarted.
const char *list_iter_next(list_iter &it)
{
    while (it.next) {
        char *item = it.next;
        char *comma = strchr(item, ',');
        if (comma) {
            *comma = '\0';
            it.next = comma + 1;
        } else {
            it.next = nullptr;
        }
        if (*item)
            return item;
    }
    return nullptr;
}
