// The compiled part of the Python module qel (imported as qel._qel): runs, step-wise simulations
// and single blocks over the same simulation API as qelsim. The Python part (qel/__init__.py)
// turns Python values into requests and the results into numpy arrays and dictionaries.
//
// Every call that simulates releases the GIL. The plug-ins run one simulation at a time per
// process: a run waits for another run to end, and is refused while a Simulation or Block is open
// (app/scripting/simulation_slot.h). Calls on one Simulation or Block from several threads take
// turns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/block_catalog.h"
#include "app/common/error.h"
#include "app/freqresp/freqresp_command.h"
#include "app/run/state_file.h"
#include "app/scripting/front_end.h"
#include "app/scripting/simulation_slot.h"
#include "app/tools/block_trace.h"
#include "app/tools/trace_csv.h"

namespace py = pybind11;
using qelsim::scripting::RunRecord;
using qelsim::scripting::RunRequest;
using qelsim::scripting::SlotLease;

namespace {

// A Python value as a setting's value, taken as it is: a text, or a number or a 1-D array of
// numbers converted to doubles (a bool, a complex number, a nested list is refused).
qelsim::run::SettingValue settingValue(const py::handle& value, const std::string& where) {
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    const std::string expected = "expected a number, a 1-D array of numbers or a text, got ";
    if (py::isinstance<py::bool_>(value)) throw qelsim::Error(where, expected + "a bool");
    py::array array;
    try {
        array = py::array::ensure(value);
    } catch (const py::error_already_set&) {
    }
    if (!array) throw qelsim::Error(where, expected + std::string(py::str(py::type::of(value).attr("__name__"))));
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        throw qelsim::Error(where, expected + "an array of " + std::string(py::str(array.dtype())));
    }
    if (array.ndim() > 1) throw qelsim::Error(where, expected + "an array of " + std::to_string(array.ndim()) + " dimensions");
    const auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!numbers) throw py::error_already_set();
    if (numbers.ndim() == 0) return *numbers.data();
    return std::vector<double>(numbers.data(), numbers.data() + numbers.size());
}

qelsim::run::Setting setting(const std::string& name, const py::handle& value) {
    const std::string where = "set " + name;
    return qelsim::run::makeSetting(name, settingValue(value, where), where);
}

// The settings as qel passes them: a list of (name, value).
std::vector<qelsim::run::Setting> settings(const py::list& pairs) {
    std::vector<qelsim::run::Setting> result;
    for (const py::handle pair : pairs) {
        const auto entry = pair.cast<py::tuple>();
        result.push_back(setting(entry[0].cast<std::string>(), entry[1]));
    }
    return result;
}

RunRequest makeRequest(std::optional<std::string> file, std::optional<std::string> json, const py::list& settingPairs,
                       std::optional<double> stopTime, std::optional<std::string> solver, std::string pluginDir) {
    RunRequest request;
    if (file) request.scenario.file = *file;
    request.scenario.json = std::move(json);
    request.scenario.jsonOrigin = "scenario (dict)";
    request.settings = settings(settingPairs);
    request.stopTime = stopTime;
    request.solver = std::move(solver);
    request.pluginDir = std::move(pluginDir);
    return request;
}

py::array_t<double> vectorArray(const std::vector<double>& values) {
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::array_t<double> matrixArray(const std::vector<double>& values, size_t rows, size_t columns) {
    return py::array_t<double>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)}, values.data());
}

// What Python sees of a finished run.
struct Record {
    RunRecord record;

    py::list logged() const {
        py::list result;
        for (const auto& info : qelsim::scripting::loggedInfo(record.plan)) {
            result.append(py::make_tuple(info.name, info.firstColumn, info.width, info.unit));
        }
        return result;
    }
    py::list panels() const {
        py::list result;
        for (const auto& panel : record.plan.panels) {
            py::list lines;
            for (const auto& line : panel.lines) lines.append(py::make_tuple(line.column, line.label));
            py::object range = py::none();
            if (panel.timeRange) range = py::make_tuple(panel.timeRange->first, panel.timeRange->second);
            py::dict entry;
            entry["title"] = panel.title;
            entry["unit"] = panel.unit;
            entry["lines"] = lines;
            entry["time_range"] = range;
            result.append(entry);
        }
        return result;
    }
};

// Lets Ctrl-C stop a simulation: called between chunks of steps with the GIL released, it runs
// the handlers of the signals Python has received; when one raises (KeyboardInterrupt), the run
// stops at the step reached and the exception goes on to the caller.
void checkSignals(int64_t) {
    const py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// The record's own numbers as a read-only numpy array, without a copy: the array keeps the
// record alive, and nothing can change what the record's files are written from.
py::array logView(const std::shared_ptr<Record>& record, const double* data, std::vector<py::ssize_t> shape) {
    py::array view(py::dtype::of<double>(), std::move(shape), data, py::cast(record));
    view.attr("setflags")(py::arg("write") = false);
    return view;
}

std::shared_ptr<Record> finishedRun(RunRequest request) {
    auto result = std::make_shared<Record>();
    {
        py::gil_scoped_release release;
        const SlotLease lease(SlotLease::Use::run, "a qel.run");
        const std::unique_ptr<qelsim::run::Simulation> simulation = qelsim::scripting::openSimulation(request);
        simulation->run(checkSignals);
        result->record = qelsim::scripting::takeRecord(*simulation);
    }
    return result;
}

// A saved state with the origin (scenario as run, solver) of the run it came from: it continues
// only a simulation of the same origin.
struct State {
    qelengine::EngineState state;
    qelsim::run::StateOrigin origin;
    std::vector<qelsim::InputFile> inputs;   // what the simulation it came from read: State.save spares them
};

class Simulation {
public:
    explicit Simulation(const RunRequest& request) {
        py::gil_scoped_release release;
        lease_ = std::make_unique<SlotLease>(SlotLease::Use::open, "a qel.Simulation");
        simulation_ = qelsim::scripting::openSimulation(request);
    }

    // Runs `work` on the open simulation with the GIL released, one caller at a time.
    template <class Work>
    auto locked(Work&& work) {
        py::gil_scoped_release release;
        const std::lock_guard lock(mutex_);
        if (!simulation_) throw qelsim::Error("", "the simulation is closed");
        return work(*simulation_);
    }

    void close() {
        py::gil_scoped_release release;
        const std::lock_guard lock(mutex_);
        simulation_.reset();
        lease_.reset();
    }

private:
    std::mutex mutex_;
    std::unique_ptr<SlotLease> lease_;
    std::unique_ptr<qelsim::run::Simulation> simulation_;
};

class Block {
public:
    Block(const std::string& model, const std::string& pluginDir) {
        const qelsim::BlockInfo* info = qelsim::findBlock(model);
        if (info == nullptr) throw qelsim::Error("", "unknown model \"" + model + "\" (see qelsim blocks for the names)");
        py::gil_scoped_release release;
        lease_ = std::make_unique<SlotLease>(SlotLease::Use::open, "a qel.Block");
        trace_ = std::make_unique<qelsim::BlockTrace>(*info, pluginDir);
    }

    // Runs `work` on the open block with the GIL released, one caller at a time; Error once the
    // block is closed.
    template <class Work>
    auto locked(Work&& work) {
        py::gil_scoped_release release;
        const std::lock_guard lock(mutex_);
        if (!trace_) throw qelsim::Error("", "the block is closed");
        return work(*trace_);
    }

    std::vector<std::string> inputColumns() {
        return locked([](qelsim::BlockTrace& trace) { return qelsim::traceInputColumns(trace.info(), trace.numContStates()); });
    }
    std::vector<std::string> outputColumns() {
        return locked([](qelsim::BlockTrace& trace) {
            std::vector<std::string> names = qelsim::traceOutputColumns(trace.info(), trace.numContStates());
            names.erase(names.begin());   // k
            return names;
        });
    }
    std::string model() {
        return locked([](qelsim::BlockTrace& trace) { return std::string(trace.info().modelName); });
    }

    // One row of `rows` per step; returns one row of outputs per step.
    py::array_t<double> run(const py::array_t<double, py::array::c_style | py::array::forcecast>& rows) {
        if (rows.ndim() != 2) throw qelsim::Error("", "expected a 2-D array of one row per step");
        const auto steps = static_cast<size_t>(rows.shape(0));
        const auto given = static_cast<size_t>(rows.shape(1));
        const double* in = rows.data();
        size_t width = 0;
        std::vector<double> out = locked([&](qelsim::BlockTrace& trace) {
            const size_t inputs = trace.inputCount();
            if (given != inputs) throw qelsim::Error("", "expected one row of " + std::to_string(inputs) + " values per step");
            width = trace.outputCount();
            std::vector<double> values(steps * width);
            for (size_t k = 0; k < steps; ++k) {
                trace.step(next_ + k, {in + k * inputs, inputs}, {values.data() + k * width, width});
            }
            next_ += steps;
            return values;
        });
        return matrixArray(out, steps, width);
    }

    void close() {
        py::gil_scoped_release release;
        const std::lock_guard lock(mutex_);
        // The slot is given back once the block is gone, even when terminating it fails.
        const std::unique_ptr<SlotLease> lease = std::move(lease_);
        const std::unique_ptr<qelsim::BlockTrace> trace = std::move(trace_);
        if (trace) trace->finish();
    }

private:
    std::mutex mutex_;
    std::unique_ptr<SlotLease> lease_;
    std::unique_ptr<qelsim::BlockTrace> trace_;
    size_t next_ = 0;
};

}  // namespace

PYBIND11_MODULE(_qel, m) {
    m.doc() = "The compiled part of qel; use the qel package.";
    py::register_exception<qelsim::Error>(m, "Error", PyExc_RuntimeError);

    py::class_<Record, std::shared_ptr<Record>>(m, "Record")
        .def_property_readonly("name", [](const Record& r) { return r.record.plan.name; })
        .def_property_readonly("plot_title", [](const Record& r) {
            const qelsim::run::RunPlan& plan = r.record.plan;
            return plan.plotSettings.empty() ? plan.plotTitle : plan.plotTitle + "\n" + plan.plotSettings;
        })
        .def_property_readonly("time", [](const std::shared_ptr<Record>& r) {
            return logView(r, r->record.log.time.data(), {static_cast<py::ssize_t>(r->record.log.time.size())});
        })
        .def_property_readonly("values", [](const std::shared_ptr<Record>& r) {
            const auto rows = static_cast<py::ssize_t>(r->record.log.time.size());
            return logView(r, r->record.log.values.data(), {rows, static_cast<py::ssize_t>(r->record.log.columns)});
        })
        .def_property_readonly("column_names", [](const Record& r) { return r.record.plan.columnNames; })
        .def_property_readonly("logged", &Record::logged)
        .def_property_readonly("panels", &Record::panels)
        .def_property_readonly("summary_json", [](const Record& r) { return r.record.summary.dump(); })
        .def("to_csv", [](const Record& r, const std::filesystem::path& file) {
            py::gil_scoped_release release;
            qelsim::scripting::writeCsv(r.record, file);
        })
        .def("to_mat", [](const Record& r, const std::filesystem::path& file) {
            py::gil_scoped_release release;
            qelsim::scripting::writeMat(r.record, file);
        })
        .def("save", [](const Record& r, const std::filesystem::path& dir) {
            py::gil_scoped_release release;
            qelsim::scripting::writeFolder(r.record, dir);
        });

    m.def("run", [](std::optional<std::string> file, std::optional<std::string> json, const py::list& settings,
                    std::optional<double> stopTime, std::optional<std::string> solver, std::string pluginDir) {
        return finishedRun(makeRequest(std::move(file), std::move(json), settings, stopTime, std::move(solver),
                                       std::move(pluginDir)));
    });

    py::class_<State, std::shared_ptr<State>>(m, "State")
        .def_property_readonly("step", [](const State& s) { return s.state.step; })
        .def_property_readonly("time", [](const State& s) { return static_cast<double>(s.state.step) * s.state.stepSize; })
        .def("save", [](const State& s, const std::filesystem::path& file, const std::string& name) {
            py::gil_scoped_release release;
            qelsim::checkFileSparesInputs("save", file, s.inputs);
            qelsim::AtomicFile output(file);
            qelsim::run::writeStateFile(output, name, s.origin, s.state);
            output.commit();
        });
    m.def("load_state", [](const std::filesystem::path& file) {
        auto state = std::make_shared<State>();
        py::gil_scoped_release release;
        qelsim::run::SavedState saved = qelsim::run::readSavedState(file);
        state->state = std::move(saved.state);
        state->origin = std::move(saved.origin);
        return state;
    });

    py::class_<Simulation>(m, "Simulation")
        .def(py::init([](std::optional<std::string> file, std::optional<std::string> json, const py::list& settings,
                         std::optional<double> stopTime, std::optional<std::string> solver, std::string pluginDir) {
            return std::make_unique<Simulation>(makeRequest(std::move(file), std::move(json), settings, stopTime,
                                                            std::move(solver), std::move(pluginDir)));
        }))
        .def("advance", [](Simulation& s, double time) {
            s.locked([&](qelsim::run::Simulation& sim) { sim.advanceTo(time, checkSignals); });
        })
        .def("run", [](Simulation& s) { s.locked([](qelsim::run::Simulation& sim) { sim.run(checkSignals); }); })
        .def("set", [](Simulation& s, const std::string& name, const py::object& value) {
            const qelsim::run::Setting changed = setting(name, value);
            s.locked([&](qelsim::run::Simulation& sim) { sim.set(changed); });
        })
        .def_property_readonly("time", [](Simulation& s) { return s.locked([](qelsim::run::Simulation& sim) { return sim.time(); }); })
        .def_property_readonly("stop_time", [](Simulation& s) {
            return s.locked([](qelsim::run::Simulation& sim) { return sim.plan().stopTime; });
        })
        .def_property_readonly("step_size", [](Simulation& s) {
            return s.locked([](qelsim::run::Simulation& sim) { return sim.plan().model.stepSize; });
        })
        .def("save_state", [](Simulation& s) {
            auto state = std::make_shared<State>();
            s.locked([&](qelsim::run::Simulation& sim) {
                state->state = sim.saveState();
                state->origin = sim.stateOrigin();
                state->inputs = qelsim::scripting::runInputs(sim);
            });
            return state;
        })
        .def("restore_state", [](Simulation& s, const State& state) {
            s.locked([&](qelsim::run::Simulation& sim) {
                qelsim::run::checkStateOrigin("the saved state", state.origin, sim.stateOrigin());
                sim.restoreState(state.state);
            });
        })
        .def("record", [](Simulation& s) {
            auto result = std::make_shared<Record>();
            result->record = s.locked([](qelsim::run::Simulation& sim) { return qelsim::scripting::takeRecord(sim); });
            return result;
        })
        .def("close", &Simulation::close);

    py::class_<Block>(m, "Block")
        .def(py::init<const std::string&, const std::string&>())
        .def_property_readonly("model", &Block::model)
        .def_property_readonly("input_columns", &Block::inputColumns)
        .def_property_readonly("output_columns", &Block::outputColumns)
        .def("run", &Block::run)
        .def("close", &Block::close);

    // A frequency response, one frequency after the other in this process: the numbers of
    // qelsim freqresp, which spreads the same runs over worker processes.
    m.def("freqresp", [](std::optional<std::string> file, std::optional<std::string> json, std::string pluginDir) {
        namespace fr = qelsim::freqresp;
        fr::ResponseTable table;
        fr::FrequencyResponse study;
        double amplitude = 0.0;
        {
            py::gil_scoped_release release;
            SlotLease lease(SlotLease::Use::run, "qel.freqresp");
            study = file ? fr::loadFrequencyResponseFile(*file)
                         : fr::parseFrequencyResponse(*json, "frequency response (dict)", std::filesystem::current_path(), std::nullopt);
            table = fr::measureInProcess(study, pluginDir, &amplitude);
        }
        auto optional = [](const std::optional<double>& value) { return value ? py::object(py::float_(*value)) : py::object(py::none()); };
        auto response = [&](const fr::Response& r) {
            py::dict d;
            std::vector<double> gain, re, im;
            for (const auto& h : r.values) {
                gain.push_back(fr::gainDb(h));
                re.push_back(h.real());
                im.push_back(h.imag());
            }
            d["gain_db"] = vectorArray(gain);
            d["phase_deg"] = vectorArray(r.phases);
            d["real"] = vectorArray(re);
            d["imag"] = vectorArray(im);
            d["harmonic_content"] = vectorArray(r.harmonics);
            d["drift"] = vectorArray(r.drift);
            d["bandwidth"] = optional(r.bandwidth);
            return d;
        };
        py::dict result;
        result["name"] = study.name;
        result["frequency"] = vectorArray(table.frequencies);
        result["status"] = table.status;
        result["message"] = table.message;
        result["amplitude"] = amplitude;
        py::dict responses;
        for (const auto& r : table.closedLoop) responses[py::str(r.name)] = response(r);
        result["responses"] = responses;
        if (table.loop) {
            py::dict loop = response(*table.loop);
            loop["crossover_frequency"] = optional(table.figures.crossoverFrequency);
            loop["phase_margin"] = optional(table.figures.phaseMargin);
            loop["phase_crossover_frequency"] = optional(table.figures.phaseCrossoverFrequency);
            loop["gain_margin"] = optional(table.figures.gainMargin);
            loop["closed_loop_bandwidth"] = optional(table.figures.bandwidth);
            result["loop"] = loop;
        } else {
            result["loop"] = py::none();
        }
        return result;
    });

    m.def("block_list_json", &qelsim::scripting::blockListJson);
    m.def("block_reference_json", [](const std::string& model) { return qelsim::scripting::blockReferenceJson(model); });
}
