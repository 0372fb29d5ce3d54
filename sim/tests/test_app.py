import pytest

import pyostrel


def test_opening_example_project(example_project, clock):
    app = pyostrel.Ostrel(project_path="E:\\Ostrel\\OstrelProject", modal_mode=True,
                          clear_device_list=False)
    assert app
    assert app.load_ocf_file(ocf_file="E:\\Ostrel\\OstrelProject\\config.ocf") is None
    assert app.get_module_by_index(0).name == "EngineECU"
    assert app.get_recorder_by_index(0).get_state() == 0
    app.exit(close_ostrel=True)
    assert app  # still true: the module clears its own reference


@pytest.mark.parametrize("project, mapped, what", [
    ("E:\\NoSuchProject", "E/NoSuchProject", "not found"),
    ("E:\\Proj\\config.ocf", "E/Proj/config.ocf", "is not a folder"),
])
def test_missing_project_folder(make_project, drives, project, mapped, what):
    make_project()
    with pytest.raises(pyostrel.PathNotFoundError) as err:
        pyostrel.Ostrel(project_path=project, modal_mode=True, clear_device_list=False)
    assert isinstance(err.value, FileNotFoundError)
    assert what in str(err.value) and repr(str(drives / mapped)) in str(err.value)


def test_keywords_only(make_project):
    folder = make_project()
    with pytest.raises(TypeError):
        pyostrel.Ostrel(str(folder))


@pytest.mark.parametrize("index, error", [
    (1, pyostrel.NoSuchObjectError), (-1, pyostrel.NoSuchObjectError),
    ("0", TypeError), (0.0, TypeError),
])
def test_index_other_than_zero(tool, index, error):
    for get in (tool.app.get_recorder_by_index, tool.app.get_module_by_index):
        with pytest.raises(error) as err:
            get(index)
        if error is pyostrel.NoSuchObjectError:
            assert isinstance(err.value, IndexError) and "only index 0 exists" in str(err.value)


def test_module_before_configuration(make_project, clock):
    make_project()
    app = pyostrel.Ostrel(project_path="E:\\Proj", modal_mode=False, clear_device_list=False)
    with pytest.raises(pyostrel.NoSuchObjectError, match="load_ocf_file"):
        app.get_module_by_index(0)
    with pytest.raises(pyostrel.StateError, match="load_ocf_file"):
        app.start_data_acquisition()
