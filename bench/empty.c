/* A limited-API extension that does nothing: what importing any extension
 * costs (finding the file, loading it, making the module), against which
 * bench.py sets the import of ostrel. */
#include <Python.h>

static PyModuleDef_Slot empty_slots[] = {{0, NULL}};

static struct PyModuleDef empty_module = {
    PyModuleDef_HEAD_INIT, "_empty", NULL, 0, NULL, empty_slots, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__empty(void) { return PyModuleDef_Init(&empty_module); }
