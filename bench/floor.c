/* The floor of each benchmark row: what any compiled class must spend on it.
 *
 * Methods is a heap type whose methods are METH_FASTCALL method descriptors,
 * one per row, so `o.row(...)` on an instance of a subclass (made by bench.py,
 * laid out like the plain class's instances) costs one C method dispatch. A
 * row's method then does only what cannot be left out:
 *   - the package calls of the row's path, each callable looked up at its use
 *     (module globals in this module's dict, attributes of the objects the
 *     package returns), called the cheapest way the interpreter offers;
 *   - PyObject_GenericGetAttr/GenericSetAttr for every read and write of an
 *     instance attribute, in the body's order.
 * The body's own work is left out: the benchmark's fake takes one known path
 * through every method, so comparisons, the `in` test, the type test and the
 * truth tests decide nothing here, and a nested `self.method()` is inlined
 * without a lookup or dispatch of its own. Only float(val) stays, as it makes
 * the value written.
 *
 * Built against the 3.10 limited API; the vector calls that the 3.10 and 3.11
 * limited API hides are taken from the interpreter at run time, as ostrel
 * does, so the floor calls the package no slower than ostrel can.
 */
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#if defined(_WIN32)
#include <wchar.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef PyObject *(*vectorcall_f)(PyObject *, PyObject *const *, size_t, PyObject *);

static vectorcall_f vectorcall;        /* PyObject_Vectorcall: exported from 3.11 on */
static vectorcall_f vectorcall_dict;   /* PyObject_VectorcallDict: kwargs as a dict */
static vectorcall_f vectorcall_method; /* PyObject_VectorcallMethod: exported since 3.9 */
#define ARGUMENTS_OFFSET ((size_t)1 << (8 * sizeof(size_t) - 1))

/* Windows: python3.dll forwards the stable ABI's functions, python3X.dll has all */
static void *symbol(const char *name) {
#if defined(_WIN32)
    wchar_t dll[32];
    swprintf(dll, sizeof dll / sizeof dll[0], L"python3%d.dll", atoi(Py_GetVersion() + 2));
    const wchar_t *dlls[2] = {L"python3.dll", dll};
    for (int i = 0; i < 2; ++i) {
        HMODULE python = GetModuleHandleW(dlls[i]);
        void *found = python ? (void *)GetProcAddress(python, name) : NULL;
        if (found) return found;
    }
    return NULL;
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

#define NAMES(X)                                                                             \
    X(path) X(ocf) X(show) X(app) X(log_dir) X(log_name) X(recoder) X(module) X(pyostrel)   \
    X(Ostrel) X(project_path) X(modal_mode) X(clear_device_list) X(load_ocf_file)           \
    X(ocf_file) X(get_recorder_by_index) X(get_module_by_index) X(switch_ecu_on_offline)    \
    X(online) X(get_state) X(start) X(stop) X(start_data_acquisition)                       \
    X(stop_data_acquisition) X(time) X(sleep) X(set_mdf_filename) X(os) X(join) X(exit)     \
    X(close_ostrel) X(get_calibration_object) X(value) X(values) X(tolist) X(np) X(array)    \
    X(init) X(stop_mse) X(start_mse) X(set_log) X(__module__) X(__qualname__) X(__dict__)

enum {
#define X(n) n_##n,
    NAMES(X)
#undef X
    name_count
};
static const char *const name_text[name_count] = {
#define X(n) #n,
    NAMES(X)
#undef X
};
static PyObject *S[name_count];
static PyObject *globals;     /* this module's dict, where bench.py puts the fakes */
static PyObject *empty_tuple, *zero, *three, *default_dir, *default_name;
static PyObject *kw_app, *kw_ocf, *kw_online, *kw_close; /* keyword names of each call */
static PyObject *two, *five, *mf4, *scalar_module, *scalar_qualname, *scalar_class;

/* ---- the operations a row is made of; each returns a new reference or NULL */

static PyObject *get(PyObject *self, int name) { return PyObject_GenericGetAttr(self, S[name]); }

static int set(PyObject *self, int name, PyObject *value) {
    return PyObject_GenericSetAttr(self, S[name], value);
}

/* set(self, name, value), value a new reference that is consumed */
static int set_new(PyObject *self, int name, PyObject *value) {
    if (!value) return -1;
    int r = PyObject_GenericSetAttr(self, S[name], value);
    Py_DECREF(value);
    return r;
}

static PyObject *global(int name) {
    PyObject *v = PyDict_GetItemWithError(globals, S[name]);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_NameError, S[name]);
        return NULL;
    }
    Py_INCREF(v);
    return v;
}

/* obj.name(arg) or obj.name() when arg is NULL; obj a new reference, consumed */
static PyObject *method(PyObject *obj, int name, PyObject *arg) {
    if (!obj) return NULL;
    PyObject *r;
    if (vectorcall_method) {
        PyObject *stack[2] = {obj, arg};
        r = vectorcall_method(S[name], stack, arg ? 2 : 1, NULL);
    } else {
        r = PyObject_CallMethodObjArgs(obj, S[name], arg, NULL);
    }
    Py_DECREF(obj);
    return r;
}

/* f(a, b); f a new reference, consumed */
static PyObject *call2(PyObject *f, PyObject *a, PyObject *b) {
    if (!f) return NULL;
    PyObject *stack[3] = {NULL, a, b};
    PyObject *r;
    if (vectorcall)
        r = vectorcall(f, stack + 1, 2 | ARGUMENTS_OFFSET, NULL);
    else if (vectorcall_dict)
        r = vectorcall_dict(f, stack + 1, 2 | ARGUMENTS_OFFSET, NULL);
    else
        r = PyObject_CallFunctionObjArgs(f, a, b, NULL);
    Py_DECREF(f);
    return r;
}

/* f(**dict(zip(names, values))); f a new reference, consumed. Without
 * PyObject_Vectorcall the keywords travel in a new dict, as the interpreter
 * itself passes them to such callables. */
static PyObject *call_kw(PyObject *f, PyObject *names, PyObject *const *values) {
    if (!f) return NULL;
    PyObject *r = NULL;
    Py_ssize_t n = PyTuple_Size(names);
    if (vectorcall) {
        PyObject *stack[4] = {NULL, values[0], n > 1 ? values[1] : NULL, n > 2 ? values[2] : NULL};
        r = vectorcall(f, stack + 1, ARGUMENTS_OFFSET, names);
    } else {
        PyObject *kwargs = PyDict_New();
        if (kwargs) {
            Py_ssize_t i = 0;
            for (; i < n; ++i)
                if (PyDict_SetItem(kwargs, PyTuple_GetItem(names, i), values[i]) < 0) break;
            if (i == n)
                r = vectorcall_dict ? vectorcall_dict(f, NULL, 0, kwargs) : PyObject_Call(f, empty_tuple, kwargs);
            Py_DECREF(kwargs);
        }
    }
    Py_DECREF(f);
    return r;
}

static int done(PyObject *r) { /* a call whose result the body drops */
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

static PyObject *none(void) {
    Py_INCREF(Py_None);
    return Py_None;
}

static int wrong_count(Py_ssize_t nargs, Py_ssize_t low, Py_ssize_t high) {
    if (nargs >= low && nargs <= high) return 0;
    PyErr_Format(PyExc_TypeError, "expected %zd to %zd arguments, got %zd", low, high, nargs);
    return -1;
}

/* ---- bodies, in the order of the class's statements */

static int init_body(PyObject *self) {
    PyObject *cls = NULL, *path = NULL, *show = NULL, *ocf = NULL;
    int r = -1;
    PyObject *pkg = global(n_pyostrel);                                  /* pyostrel.Ostrel( */
    if (!pkg) goto out;
    cls = PyObject_GetAttr(pkg, S[n_Ostrel]);
    Py_DECREF(pkg);
    if (!cls || !(path = get(self, n_path)) || !(show = get(self, n_show))) goto out;
    {
        PyObject *values[3] = {path, show, Py_False};
        Py_INCREF(cls);
        if (set_new(self, n_app, call_kw(cls, kw_app, values)) < 0) goto out;   /* self.app = */
    }
    {
        PyObject *app = get(self, n_app);                                /* self.app.load_ocf_file( */
        if (!app) goto out;
        PyObject *load = PyObject_GetAttr(app, S[n_load_ocf_file]);
        Py_DECREF(app);
        if (!load || !(ocf = get(self, n_ocf))) { Py_XDECREF(load); goto out; }
        if (done(call_kw(load, kw_ocf, &ocf)) < 0) goto out;             /*     ocf_file=self.ocf) */
    }
    if (set_new(self, n_recoder, method(get(self, n_app), n_get_recorder_by_index, zero)) < 0) goto out;
    if (set_new(self, n_module, method(get(self, n_app), n_get_module_by_index, zero)) < 0) goto out;
    {
        PyObject *module = get(self, n_module);                          /* self.module.switch_ecu_on_offline( */
        if (!module) goto out;
        PyObject *online = PyObject_GetAttr(module, S[n_switch_ecu_on_offline]);
        Py_DECREF(module);
        PyObject *values[1] = {Py_True};
        if (done(call_kw(online, kw_online, values)) < 0) goto out;      /*     online=True) */
    }
    r = 0;
out:
    Py_XDECREF(cls);
    Py_XDECREF(path);
    Py_XDECREF(show);
    Py_XDECREF(ocf);
    return r;
}

/* stop_mse while measuring: state 2, so no init and no early return */
static int stop_mse_body(PyObject *self) {
    PyObject *app = get(self, n_app);                                    /* if not self.app: */
    if (!app) return -1;
    Py_DECREF(app);
    if (done(method(get(self, n_recoder), n_get_state, NULL)) < 0) return -1;  /* if self.recoder.get_state() == 0: */
    if (done(method(get(self, n_recoder), n_stop, NULL)) < 0) return -1;       /* self.recoder.stop() */
    if (done(method(global(n_time), n_sleep, three)) < 0) return -1;           /* time.sleep(3) */
    return done(method(get(self, n_app), n_stop_data_acquisition, NULL));      /* self.app.stop_data_acquisition() */
}

static int set_log_body(PyObject *self, PyObject *file) {
    if (stop_mse_body(self) < 0) return -1;                              /* self.stop_mse() */
    return done(method(get(self, n_recoder), n_set_mdf_filename, file)); /* self.recoder.set_mdf_filename(file) */
}

/* ---- one method per row */

static PyObject *row_init_dunder(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 2, 3) < 0) return NULL;
    if (set(self, n_path, args[0]) < 0 || set(self, n_ocf, args[1]) < 0 ||
        set(self, n_show, nargs > 2 ? args[2] : Py_True) < 0 || set(self, n_app, Py_None) < 0 ||
        set(self, n_log_dir, default_dir) < 0 || set(self, n_log_name, default_name) < 0 || init_body(self) < 0)
        return NULL;
    return none();
}

static PyObject *row_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)args;
    if (wrong_count(nargs, 0, 0) < 0 || init_body(self) < 0) return NULL;
    return none();
}

static PyObject *row_set_log(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0 || set_log_body(self, args[0]) < 0) return NULL;
    return none();
}

static PyObject *row_set_log_dir(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0 || set(self, n_log_dir, args[0]) < 0) return NULL;
    return none();
}

/* os.path.join(self.log_dir, self.log_name), a new reference or NULL */
static PyObject *log_file(PyObject *self) {
    PyObject *os = global(n_os), *dir = NULL, *name = NULL, *file = NULL;   /* os.path.join( */
    if (!os) return NULL;
    PyObject *path = PyObject_GetAttr(os, S[n_path]);
    Py_DECREF(os);
    if (!path) return NULL;
    PyObject *join = PyObject_GetAttr(path, S[n_join]);
    Py_DECREF(path);
    if (!join) return NULL;
    if (!(dir = get(self, n_log_dir)) || !(name = get(self, n_log_name))) {
        Py_DECREF(join);
    } else {
        file = call2(join, dir, name);                                   /*     self.log_dir, self.log_name) */
    }
    Py_XDECREF(dir);
    Py_XDECREF(name);
    return file;
}

/* the name given already ends in .mf4, so it is stored as it is */
static PyObject *row_set_log_name(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0 || set(self, n_log_name, args[0]) < 0) return NULL;
    PyObject *file = log_file(self);
    if (!file) return NULL;
    int r = set_log_body(self, file);                                    /* self.set_log(file) */
    Py_DECREF(file);
    return r < 0 ? NULL : none();
}

static PyObject *row_start_mse(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)args;
    if (wrong_count(nargs, 0, 0) < 0) return NULL;
    PyObject *app = get(self, n_app);                                    /* if not self.app: */
    if (!app) return NULL;
    Py_DECREF(app);
    if (done(method(get(self, n_recoder), n_get_state, NULL)) < 0 ||    /* if self.recoder.get_state() == 5: */
        done(method(get(self, n_recoder), n_start, NULL)) < 0 ||        /* self.recoder.start() */
        done(method(get(self, n_app), n_start_data_acquisition, NULL)) < 0)
        return NULL;
    return none();
}

static PyObject *row_stop_mse(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)args;
    if (wrong_count(nargs, 0, 0) < 0 || stop_mse_body(self) < 0) return NULL;
    return none();
}

/* recorder in state 2: close stops the measurement first */
static PyObject *row_close(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)args;
    if (wrong_count(nargs, 0, 0) < 0) return NULL;
    PyObject *app = get(self, n_app);                                    /* if not self.app: */
    if (!app) return NULL;
    Py_DECREF(app);
    if (done(method(get(self, n_recoder), n_get_state, NULL)) < 0 ||    /* if self.recoder.get_state() == 2: */
        stop_mse_body(self) < 0)                                         /*     self.stop_mse() */
        return NULL;
    if (!(app = get(self, n_app))) return NULL;                          /* self.app.exit( */
    PyObject *exit = PyObject_GetAttr(app, S[n_exit]);
    Py_DECREF(app);
    PyObject *values[1] = {Py_True};
    if (done(call_kw(exit, kw_close, values)) < 0 ||                    /*     close_ostrel=True) */
        set(self, n_app, Py_None) < 0)                                   /* self.app = None */
        return NULL;
    return none();
}

/* the object of `sig`, with the recorder measuring: no start_mse */
static PyObject *calibration_object(PyObject *self, PyObject *sig) {
    if (done(method(get(self, n_recoder), n_get_state, NULL)) < 0) return NULL;  /* if self.recoder.get_state() != 2: */
    return method(get(self, n_module), n_get_calibration_object, sig);
}

static PyObject *row_get_sig_scalar(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0) return NULL;
    PyObject *res = calibration_object(self, args[0]);                   /* res = ... */
    if (!res) return NULL;
    PyObject *value = PyObject_GetAttr(res, S[n_value]);                 /* return res.value */
    Py_DECREF(res);
    return value;
}

static PyObject *row_get_sig_array(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0) return NULL;
    PyObject *res = calibration_object(self, args[0]);
    if (!res) return NULL;
    PyObject *values = PyObject_GetAttr(res, S[n_values]);               /* return res.values.tolist() */
    Py_DECREF(res);
    return method(values, n_tolist, NULL);
}

static PyObject *row_set_sig_scalar(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 2, 2) < 0) return NULL;
    if (done(method(get(self, n_recoder), n_get_state, NULL)) < 0) return NULL;
    PyObject *number = PyNumber_Float(args[1]);                          /* float(val) */
    if (!number) return NULL;
    PyObject *obj = method(get(self, n_module), n_get_calibration_object, args[0]);
    int r = obj ? PyObject_SetAttr(obj, S[n_value], number) : -1;       /* ....value = */
    Py_XDECREF(obj);
    Py_DECREF(number);
    return r < 0 ? NULL : none();
}

static PyObject *row_set_sig_list(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 2, 2) < 0) return NULL;
    if (done(method(get(self, n_recoder), n_get_state, NULL)) < 0) return NULL;
    PyObject *array = method(global(n_np), n_array, args[1]);            /* np.array(val) */
    if (!array) return NULL;
    PyObject *obj = method(get(self, n_module), n_get_calibration_object, args[0]);
    int r = obj ? PyObject_SetAttr(obj, S[n_values], array) : -1;       /* ....values = */
    Py_XDECREF(obj);
    Py_DECREF(array);
    return r < 0 ? NULL : none();
}

/* the dispatch floor: a C method that does nothing */
static PyObject *row_empty(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)self;
    (void)args;
    (void)nargs;
    return none();
}

#define ROW(name, fn) {name, (PyCFunction)(void (*)(void))fn, METH_FASTCALL, NULL}
static PyMethodDef methods_methods[] = {
    ROW("__init__", row_init_dunder),
    ROW("init", row_init),
    ROW("set_log", row_set_log),
    ROW("set_log_dir", row_set_log_dir),
    ROW("set_log_name", row_set_log_name),
    ROW("start_mse", row_start_mse),
    ROW("stop_mse", row_stop_mse),
    ROW("close", row_close),
    ROW("get_sig_scalar", row_get_sig_scalar),
    ROW("get_sig_array", row_get_sig_array),
    ROW("set_sig_scalar", row_set_sig_scalar),
    ROW("set_sig_list", row_set_sig_list),
    ROW("empty", row_empty),
    {NULL, NULL, 0, NULL},
};

/* a heap type subclassable as the rows' classes, with `methods` (static) */
static int add_type(PyObject *m, const char *name, PyMethodDef *methods) {
    PyType_Slot slots[] = {{Py_tp_methods, methods}, {0, NULL}};
    PyType_Spec spec = {name, 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    PyObject *type = PyType_FromSpec(&spec);
    const char *attribute = strchr(name, '.') + 1;
    if (!type || PyModule_AddObject(m, attribute, type) < 0) {
        Py_XDECREF(type);
        return -1;
    }
    return 0;
}

/* ---- the fuller floor: the whole body, in the cheapest exact C ---------
 *
 * FullMethods' methods do all a body must do to behave as the plain class:
 * beside the floor's work, a nested self.method() looked up through the
 * instance and dispatched (to these methods), the recorder-state comparisons
 * (the constant's own small int answers by identity, another exact int by
 * value, anything else by Python comparison), the truth tests of self.app,
 * `".mf4" in log_name`, get_sig's class test (a class made by `type` told by
 * its __module__ and __qualname__, read through type's own descriptors and
 * known by identity once found equal; anything else printed), and set_sig's
 * type(val) == list (the class itself, or a metatype of exactly `type`,
 * decide by identity).
 */

static PyObject *self_call(PyObject *self, int name, PyObject *arg) {
    PyObject *stack[2] = {self, arg};
    if (vectorcall_method) return vectorcall_method(S[name], stack, arg ? 2 : 1, NULL);
    return PyObject_CallMethodObjArgs(self, S[name], arg, NULL);
}

/* bool(v), v a new reference, consumed; -1 on error */
static int truth(PyObject *v) {
    if (!v) return -1;
    int r = PyObject_IsTrue(v);
    Py_DECREF(v);
    return r;
}

/* v == small (an int constant whose object is `constant`); v consumed */
static int equals_int(PyObject *v, PyObject *constant, long small) {
    if (!v) return -1;
    int r;
    if (v == constant) {
        r = 1;
    } else if (PyLong_CheckExact(v)) {
        int overflow;
        long value = PyLong_AsLongAndOverflow(v, &overflow);
        r = overflow ? 0 : value == small;
    } else {
        r = PyObject_RichCompareBool(v, constant, Py_EQ);
    }
    Py_DECREF(v);
    return r;
}

static PyObject *recorder_state(PyObject *self) { return method(get(self, n_recoder), n_get_state, NULL); }

static PyObject *type_module_descr, *type_qualname_descr, *seen_module, *seen_qualname;
static descrgetfunc type_get;

/* 1 equal, 0 not, -1 undecided: not an exact string */
static int same_text(PyObject *a, PyObject *want, PyObject **seen) {
    if (a == want || a == *seen) return 1;
    if (!PyUnicode_CheckExact(a)) return -1;
    if (PyUnicode_Compare(a, want) != 0) return 0;
    PyObject *old = *seen;
    Py_INCREF(a);
    *seen = a;
    Py_XDECREF(old);
    return 1;
}

static PyObject *class_name(PyObject *type, PyObject *descr, int name) {
    PyObject *v = type_get ? type_get(descr, type, (PyObject *)&PyType_Type) : PyObject_GetAttr(type, S[name]);
    if (!v) PyErr_Clear();
    return v;
}

/* str(type) == "<class 'pyostrel.calibration_object.ScalarCalibrationObject'>" */
static int is_scalar_class(PyObject *type) {
    if (Py_TYPE(type) == &PyType_Type && (PyType_GetFlags((PyTypeObject *)type) & Py_TPFLAGS_HEAPTYPE)) {
        PyObject *module = class_name(type, type_module_descr, n___module__);
        int same = module ? same_text(module, scalar_module, &seen_module) : -1;
        Py_XDECREF(module);
        if (same == 1) {
            PyObject *qualname = class_name(type, type_qualname_descr, n___qualname__);
            same = qualname ? same_text(qualname, scalar_qualname, &seen_qualname) : -1;
            Py_XDECREF(qualname);
            if (same >= 0) return same;
        }
    }
    PyObject *text = PyObject_Str(type);
    if (!text) return -1;
    int r = PyObject_RichCompareBool(text, scalar_class, Py_EQ);
    Py_DECREF(text);
    return r;
}

static int full_if_closed_init(PyObject *self) {   /* if not self.app: self.init() */
    int app = truth(get(self, n_app));
    if (app < 0) return -1;
    return app ? 0 : done(self_call(self, n_init, NULL));
}

static PyObject *full_init_dunder(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 2, 3) < 0) return NULL;
    if (set(self, n_path, args[0]) < 0 || set(self, n_ocf, args[1]) < 0 ||
        set(self, n_show, nargs > 2 ? args[2] : Py_True) < 0 || set(self, n_app, Py_None) < 0 ||
        set(self, n_log_dir, default_dir) < 0 || set(self, n_log_name, default_name) < 0 ||
        done(self_call(self, n_init, NULL)) < 0)
        return NULL;
    return none();
}

static PyObject *full_set_log(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0 || done(self_call(self, n_stop_mse, NULL)) < 0 ||
        done(method(get(self, n_recoder), n_set_mdf_filename, args[0])) < 0)
        return NULL;
    return none();
}

static PyObject *full_set_log_name(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0) return NULL;
    int has = PySequence_Contains(args[0], mf4);                         /* ".mf4" in log_name */
    if (has < 0) return NULL;
    if (!has) {
        PyErr_SetString(PyExc_NotImplementedError, "the benchmark's names end in .mf4");
        return NULL;
    }
    if (set(self, n_log_name, args[0]) < 0) return NULL;
    PyObject *file = log_file(self);
    if (!file) return NULL;
    PyObject *r = self_call(self, n_set_log, file);                      /* self.set_log(file) */
    Py_DECREF(file);
    if (done(r) < 0) return NULL;
    return none();
}

/* start_mse's and stop_mse's head: if not self.app: self.init(), then
 * whether self.recoder.get_state() == value (the early return) */
static int reopened_state_is(PyObject *self, Py_ssize_t nargs, PyObject *constant, long value) {
    if (wrong_count(nargs, 0, 0) < 0 || full_if_closed_init(self) < 0) return -1;
    return equals_int(recorder_state(self), constant, value);
}

static PyObject *full_start_mse(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)args;
    int five_now = reopened_state_is(self, nargs, five, 5);
    if (five_now < 0) return NULL;
    if (!five_now && (done(method(get(self, n_recoder), n_start, NULL)) < 0 ||
                      done(method(get(self, n_app), n_start_data_acquisition, NULL)) < 0))
        return NULL;
    return none();
}

static PyObject *full_stop_mse(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)args;
    int zero_now = reopened_state_is(self, nargs, zero, 0);
    if (zero_now < 0) return NULL;
    if (!zero_now && (done(method(get(self, n_recoder), n_stop, NULL)) < 0 ||
                      done(method(global(n_time), n_sleep, three)) < 0 ||
                      done(method(get(self, n_app), n_stop_data_acquisition, NULL)) < 0))
        return NULL;
    return none();
}

static PyObject *full_close(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    (void)args;
    if (wrong_count(nargs, 0, 0) < 0) return NULL;
    int app = truth(get(self, n_app));
    if (app <= 0) return app < 0 ? NULL : none();
    int measuring = equals_int(recorder_state(self), two, 2);
    if (measuring < 0 || (measuring && done(self_call(self, n_stop_mse, NULL)) < 0)) return NULL;
    PyObject *a = get(self, n_app);
    if (!a) return NULL;
    PyObject *exit = PyObject_GetAttr(a, S[n_exit]);
    Py_DECREF(a);
    PyObject *values[1] = {Py_True};
    if (done(call_kw(exit, kw_close, values)) < 0 || set(self, n_app, Py_None) < 0) return NULL;
    return none();
}

/* if self.recoder.get_state() != 2: self.start_mse() */
static int full_measuring(PyObject *self) {
    int measuring = equals_int(recorder_state(self), two, 2);
    if (measuring < 0) return -1;
    return measuring ? 0 : done(self_call(self, n_start_mse, NULL));
}

static PyObject *full_get_sig(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 1, 1) < 0 || full_measuring(self) < 0) return NULL;
    PyObject *res = method(get(self, n_module), n_get_calibration_object, args[0]);
    if (!res) return NULL;
    int scalar = is_scalar_class((PyObject *)Py_TYPE(res));
    PyObject *r = NULL;
    if (scalar > 0) {
        r = PyObject_GetAttr(res, S[n_value]);
    } else if (scalar == 0) {
        r = method(PyObject_GetAttr(res, S[n_values]), n_tolist, NULL);
    }
    Py_DECREF(res);
    return r;
}

static PyObject *full_set_sig(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (wrong_count(nargs, 2, 2) < 0 || full_measuring(self) < 0) return NULL;
    PyObject *val = args[1], *type = (PyObject *)Py_TYPE(val);
    int is_list = type == (PyObject *)&PyList_Type ? 1
                  : Py_TYPE(type) == &PyType_Type ? 0
                                                   : PyObject_RichCompareBool(type, (PyObject *)&PyList_Type, Py_EQ);
    if (is_list < 0) return NULL;
    PyObject *written = is_list ? method(global(n_np), n_array, val) : PyNumber_Float(val);
    if (!written) return NULL;
    PyObject *obj = method(get(self, n_module), n_get_calibration_object, args[0]);
    int r = obj ? PyObject_SetAttr(obj, S[is_list ? n_values : n_value], written) : -1;
    Py_XDECREF(obj);
    Py_DECREF(written);
    return r < 0 ? NULL : none();
}

static PyMethodDef full_methods[] = {
    ROW("__init__", full_init_dunder),
    ROW("init", row_init),
    ROW("set_log", full_set_log),
    ROW("set_log_dir", row_set_log_dir),
    ROW("set_log_name", full_set_log_name),
    ROW("start_mse", full_start_mse),
    ROW("stop_mse", full_stop_mse),
    ROW("close", full_close),
    ROW("get_sig", full_get_sig),
    ROW("set_sig", full_set_sig),
    {NULL, NULL, 0, NULL},
};

/* type.__dict__'s __module__ and __qualname__ descriptors and their getter */
static int find_type_descriptors(void) {
    PyObject *dict = PyObject_GetAttr((PyObject *)&PyType_Type, S[n___dict__]);
    if (!dict) return -1;
    type_module_descr = PyObject_GetItem(dict, S[n___module__]);
    type_qualname_descr = type_module_descr ? PyObject_GetItem(dict, S[n___qualname__]) : NULL;
    Py_DECREF(dict);
    if (!type_qualname_descr) return -1;
    type_get = (descrgetfunc)PyType_GetSlot(Py_TYPE(type_module_descr), Py_tp_descr_get);
    return 0;
}


static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, "_floor", "The benchmark rows' floors (bench/floor.c).", -1, NULL, NULL, NULL, NULL, NULL,
};

static PyObject *names(int n, int a, int b, int c) {
    return n == 1 ? PyTuple_Pack(1, S[a]) : PyTuple_Pack(3, S[a], S[b], S[c]);
}

PyMODINIT_FUNC PyInit__floor(void) {
    for (int i = 0; i < name_count; ++i)
        if (!S[i] && !(S[i] = PyUnicode_InternFromString(name_text[i]))) return NULL;
    vectorcall = (vectorcall_f)symbol("PyObject_Vectorcall");
    vectorcall_dict = (vectorcall_f)symbol("PyObject_VectorcallDict");
    vectorcall_method = (vectorcall_f)symbol("PyObject_VectorcallMethod");
    if (!(empty_tuple = PyTuple_New(0)) || !(zero = PyLong_FromLong(0)) || !(three = PyLong_FromLong(3)) ||
        !(default_dir = PyUnicode_FromString("E:")) || !(default_name = PyUnicode_FromString("Ostrel.mf4")) ||
        !(kw_app = names(3, n_project_path, n_modal_mode, n_clear_device_list)) ||
        !(kw_ocf = names(1, n_ocf_file, 0, 0)) || !(kw_online = names(1, n_online, 0, 0)) ||
        !(kw_close = names(1, n_close_ostrel, 0, 0)) || !(two = PyLong_FromLong(2)) || !(five = PyLong_FromLong(5)) ||
        !(mf4 = PyUnicode_FromString(".mf4")) || !(scalar_module = PyUnicode_FromString("pyostrel.calibration_object")) ||
        !(scalar_qualname = PyUnicode_FromString("ScalarCalibrationObject")) ||
        !(scalar_class = PyUnicode_FromString("<class 'pyostrel.calibration_object.ScalarCalibrationObject'>")) ||
        find_type_descriptors() < 0)
        return NULL;
    PyObject *m = PyModule_Create(&floor_module);
    if (!m) return NULL;
    globals = PyModule_GetDict(m);
    Py_INCREF(globals);
    if (add_type(m, "_floor.Methods", methods_methods) < 0 || add_type(m, "_floor.FullMethods", full_methods) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    PyObject *found = PyUnicode_FromString(vectorcall ? "PyObject_Vectorcall"
                                           : vectorcall_dict ? "PyObject_VectorcallDict"
                                                             : "PyObject_Call");
    if (!found || PyModule_AddObject(m, "calls_by", found) < 0) {
        Py_XDECREF(found);
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
