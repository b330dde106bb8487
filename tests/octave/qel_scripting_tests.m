## qel_scripting_tests (MEX_DIR, QELSIM, SOURCE_DIR, WORK_DIR)
##
## qel_run and qel_info from Octave: a run equals the signals.mat that "qelsim run" writes for the
## same scenario and settings, bit for bit; faults raise errors with qelsim's messages; the
## example script runs and leaves its figure. Exits Octave with 0 when every check passed.

function qel_scripting_tests (mex_dir, qelsim, source_dir, work_dir)
  addpath (mex_dir);
  failures = {};
  mkdir (work_dir);

  cases = {
    ## scenario file ('' for the default), set struct, qelsim --set arguments, stop time, solver
    fullfile(source_dir, 'scenarios', 'velocity_loop.json'), struct(), '', 0.05, ''
    '', struct('controller', struct('speedGain', 3), 'loadTorque', struct('final', 1.5)), ...
        '--set controller.speedGain=3 --set loadTorque.final=1.5', 0.04, 'ode1'
    ## the drive's built-in kinds: a switched inverter's edges and a textbook machine
    fullfile(source_dir, 'scenarios', 'pmsm_velocity_switched.json'), ...
        struct('inverter', struct('deadTime', 2e-6), 'motor', struct('coulombFriction', 0.01)), ...
        '--set inverter.deadTime=2e-06 --set motor.coulombFriction=0.01', 0.03, ''
  };
  for k = 1:rows (cases)
    [file, settings, set_args, stop_time, solver] = cases{k, :};
    out = fullfile (work_dir, sprintf ('case%d', k));
    command = sprintf ('"%s" run %s --quiet --out "%s" --stop-time %g %s', qelsim, file, out, stop_time, set_args);
    if (! isempty (solver))
      command = [command ' --solver ' solver];
    endif
    [status, text] = system (command);
    if (status != 0)
      failures{end + 1} = sprintf ('case %d: qelsim run failed: %s', k, text);
      continue;
    endif
    expected = load (fullfile (out, 'signals.mat'));
    options = {'set', settings, 'stopTime', stop_time};
    if (! isempty (solver))
      options(end + 1:end + 2) = {'solver', solver};
    endif
    if (isempty (file))
      r = qel_run ([], options{:});
    else
      r = qel_run (file, options{:});
    endif
    if (! isequal (r.time, expected.time))
      failures{end + 1} = sprintf ('case %d: time differs from signals.mat', k);
    endif
    for block = fieldnames (expected.signals)'
      for port = fieldnames (expected.signals.(block{1}))'
        if (! isequal (r.signals.(block{1}).(port{1}), expected.signals.(block{1}).(port{1})))
          failures{end + 1} = sprintf ('case %d: %s.%s differs from signals.mat', k, block{1}, port{1});
        endif
      endfor
    endfor
    summary = jsondecode (fileread (fullfile (out, 'summary.json')));
    if (! isequal (r.summary.finalValues, summary.finalValues))
      failures{end + 1} = sprintf ('case %d: summary differs from summary.json', k);
    endif
  endfor

  ## A scenario given as JSON text is the file's scenario.
  file = fullfile (source_dir, 'scenarios', 'velocity_loop.json');
  from_text = qel_run (fileread (file), 'stopTime', 0.02);
  from_file = qel_run (file, 'stopTime', 0.02);
  if (! isequal (from_text.signals, from_file.signals))
    failures{end + 1} = 'a scenario as JSON text differs from its file';
  endif

  ## Faults: the message qelsim prints after its place, here after the place of the setting.
  errors = {
    {'set', struct('controller', struct('nope', 3))}, '--set controller.nope=3', 'set.controller.nope'
    {'set', struct('nothing', struct('speedGain', 3))}, '--set nothing.speedGain=3', 'set.nothing.speedGain'
    ## Out of range: checked in the one place every front end's values go through.
    {'set', struct('controller', struct('speedIntegralTime', -1))}, '--set controller.speedIntegralTime=-1', 'set.controller.speedIntegralTime'
    ## What qelsim run refuses, no front end takes: not finite, the wrong width, a text for a number.
    {'set', struct('controller', struct('speedGain', NaN))}, '--set controller.speedGain=nan', 'set.controller.speedGain'
    {'set', struct('controller', struct('speedGain', -Inf))}, '--set controller.speedGain=-inf', 'set.controller.speedGain'
    {'set', struct('motor', struct('inertia', [1 2]))}, '--set motor.inertia=[1,2]', 'set.motor.inertia'
    {'set', struct('motor', struct('angleErrorTable', [1 2]))}, '--set motor.angleErrorTable=[1,2]', 'set.motor.angleErrorTable'
    {'set', struct('controller', struct('speedGain', 'abc'))}, '--set controller.speedGain=abc', 'set.controller.speedGain'
  };
  for k = 1:rows (errors)
    [status, text] = system (sprintf ('"%s" run --quiet %s 2>&1', qelsim, errors{k, 2}));
    expected = strtrim (strrep (text, 'qelsim run: ', ''));
    expected = [errors{k, 3} expected(numel (errors{k, 2}) + 1:end)];
    try
      qel_run ([], errors{k, 1}{:}, 'stopTime', 0.01);
      failures{end + 1} = sprintf ('no error for %s', errors{k, 2});
    catch err
      if (! strcmp (err.message, expected))
        failures{end + 1} = sprintf ('error for %s: got "%s", expected "%s"', errors{k, 2}, err.message, expected);
      endif
    end_try_catch
  endfor

  ## Numbers of every real type reach the model as the doubles they are (jsonencode would round
  ## 1e-16 to 0), through 'set' and through a scenario struct alike.
  exact = {1e-16, 1.0000000000000002, 5e-324, single(0.1), int32(3), uint8(7)};
  scenario = jsondecode (fileread (fullfile (source_dir, 'scenarios', 'dq_position_loop.json')));
  ## Lists of one element come back from jsondecode as plain values; these two hold some.
  scenario = rmfield (scenario, {'analysis', 'plot'});
  scenario.blocks.positionReference.time = 0.001;
  for k = 1:numel (exact)
    settings = struct ();
    settings.positionReference.final = exact{k};
    settings.positionReference.time = 0.001;
    scenario.blocks.positionReference.final = exact{k};
    runs = {qel_run([], 'set', settings, 'stopTime', 0.002), qel_run(scenario, 'stopTime', 0.002)};
    for r = runs
      got = r{1}.signals.positionReference.out(end);
      if (got != double (exact{k}))
        failures{end + 1} = sprintf ('%s %.17g arrived as %.17g', class (exact{k}), double (exact{k}), got);
      endif
    endfor
  endfor
  ## Other types are refused, naming the setting or the option. A sparse value keeps only its
  ## nonzero elements, so read as a full one it would give wrong numbers: refused too.
  refused = {true, 'a logical value'; 1 + 2i, 'a complex value'; {1}, 'a cell'; struct('a', 1), 'a struct';
             [], 'an empty value'; [1 2; 3 4], 'a 2x2 matrix'; @sin, 'a value of class function_handle';
             sparse([1 0 2]), 'a sparse 1x3 matrix (give full(...))'; sparse(0), 'a sparse 1x1 matrix (give full(...))';
             ones(1, 1, 2), 'a 1x1x2 array'; ['ab'; 'cd'], 'a 2x2 character array'; int8([1 2; 3 4]), 'a 2x2 matrix'};
  for k = 1:rows (refused)
    settings = struct ();
    settings.controller.speedGain = refused{k, 1};
    expected = ['set.controller.speedGain: expected a real number, a vector of real numbers or a text, got ' refused{k, 2}];
    try
      qel_run ([], 'set', settings, 'stopTime', 0.01);
      failures{end + 1} = sprintf ('no error for a setting of %s', refused{k, 2});
    catch err
      if (! strcmp (err.message, expected))
        failures{end + 1} = sprintf ('setting of %s: got "%s", expected "%s"', refused{k, 2}, err.message, expected);
      endif
    end_try_catch
  endfor
  options = {
    {'stopTime', true}, 'stopTime: expected one real number, got a logical value'
    {'stopTime', 1 + 1i}, 'stopTime: expected one real number, got a complex value'
    {'stopTime', [1 2]}, 'stopTime: expected one real number, got a 1x2 matrix'
    {'stopTime', sparse(1)}, 'stopTime: expected one real number, got a sparse 1x1 matrix (give full(...))'
    {'stopTime', '1'}, 'stopTime: expected one real number, got a text'
    {'stopTime', int8(-1)}, 'stopTime: must be a positive number of seconds, got -1'
    {'set', struct('controller', struct('speedGain', int64(2)^60))}, 'set.controller.speedGain: the integer 1152921504606846976 has no exact double'
    {'solver', ['ode4'; 'ode1']}, 'solver: expected a text, got a 2x4 character array'
    {'solver', true}, 'solver: expected a text, got a logical value'
    {'solver', 4}, 'solver: expected a text, got a number'
    {'pluginDir', {'x'}}, 'pluginDir: expected a text, got a cell'
    {3, 4}, 'qel_run: argument 2: expected an option name (set, stopTime, solver, pluginDir), got a double'
  };
  for k = 1:rows (options)
    try
      qel_run ([], options{k, 1}{:});
      failures{end + 1} = sprintf ('no error for "%s"', options{k, 2});
    catch err
      if (! strcmp (err.message, options{k, 2}))
        failures{end + 1} = sprintf ('got "%s", expected "%s"', err.message, options{k, 2});
      endif
    end_try_catch
  endfor
  ## A scenario struct's values: those without an exact JSON form are refused at their field.
  scenario = jsondecode (fileread (fullfile (source_dir, 'scenarios', 'dq_position_loop.json')));
  scenario = rmfield (scenario, {'analysis', 'plot'});
  field = 'scenario.blocks.positionReference.final: ';
  struct_values = {
    1 + 2i, [field 'expected a struct, cell, text, logical or real value, got a complex value']
    sparse(2), [field 'expected a struct, cell, text, logical or real value, got a sparse 1x1 matrix (give full(...))']
    @sin, [field 'expected a struct, cell, text, logical or real value, got a value of class function_handle']
    ['ab'; 'cd'], [field 'expected a text, got a 2x2 character array']
    int64(2)^60, [field 'the integer 1152921504606846976 has no exact double']
    ones(1, 1, 2), [field 'arrays of more than two dimensions have no JSON form']
    true, 'scenario (struct):1: blocks.positionReference.final: expected a number, got true'
  };
  for k = 1:rows (struct_values)
    scenario.blocks.positionReference.final = struct_values{k, 1};
    try
      qel_run (scenario, 'stopTime', 0.001);
      failures{end + 1} = sprintf ('no error for a scenario field of class %s', class (struct_values{k, 1}));
    catch err
      if (! strcmp (err.message, struct_values{k, 2}))
        failures{end + 1} = sprintf ('got "%s", expected "%s"', err.message, struct_values{k, 2});
      endif
    end_try_catch
  endfor
  ## The scenario and qel_info's model, by type.
  calls = {
    @() qel_run (3), 'qel_run: the scenario must be a file name, JSON text, a struct or [], got a double'
    @() qel_run ({'x'}), 'qel_run: the scenario must be a file name, JSON text, a struct or [], got a cell'
    @() qel_run (['ab'; 'cd']), 'scenario: expected a text, got a 2x2 character array'
    @() qel_info (3), 'model: expected a text, got a number'
    @() qel_info ({'x'}), 'model: expected a text, got a cell'
    @() qel_info (''), 'model: expected the name of a block (qel_info () lists them), got an empty value'
    @() qel_info (['ab'; 'cd']), 'model: expected a text, got a 2x2 character array'
  };
  for k = 1:rows (calls)
    try
      calls{k, 1}();
      failures{end + 1} = sprintf ('no error for "%s"', calls{k, 2});
    catch err
      if (! strcmp (err.message, calls{k, 2}))
        failures{end + 1} = sprintf ('got "%s", expected "%s"', err.message, calls{k, 2});
      endif
    end_try_catch
  endfor
  try
    qel_run ([], 'stopTime', -1);
    failures{end + 1} = 'no error for stopTime -1';
  catch err
    if (! strcmp (err.message, 'stopTime: must be a positive number of seconds, got -1'))
      failures{end + 1} = sprintf ('error for stopTime -1: "%s"', err.message);
    endif
  end_try_catch

  ## qel_info: the catalogue's blocks and one block's reference.
  list = qel_info ();
  if (numel (list) != 8)
    failures{end + 1} = sprintf ('qel_info lists %d blocks', numel (list));
  endif
  reference = qel_info ('Qel_Lib_wexa_velocity_controller_sub');
  if (! strcmp (reference.arguments(1).name, 'speedGain') || numel (reference.inputs) != 4)
    failures{end + 1} = 'qel_info of the velocity controller is wrong';
  endif
  ## Units, ranges and defaults from the block's description.
  integral = reference.arguments(strcmp ({reference.arguments.name}, 'speedIntegralTime'));
  if (numel (integral) != 1 || ! strcmp (integral.unit, 's') || ! strcmp (integral.range, '> 0') || ! isscalar (integral.default))
    failures{end + 1} = 'qel_info gives no unit, range or default of the integral time';
  endif
  ## The speed PI works on rev/s: its gain is in A per rev/s, not per rev/min.
  gain = reference.arguments(strcmp ({reference.arguments.name}, 'speedGain'));
  if (numel (gain) != 1 || ! strcmp (gain.unit, 'A/(rev/s)'))
    failures{end + 1} = 'qel_info gives speedGain another unit than A/(rev/s)';
  endif
  printed = evalc ("qel_info ('Qel_Lib_wexa_velocity_controller_sub')");
  if (isempty (strfind (printed, 'speedIntegralTime')) || isempty (strfind (printed, '[s]  > 0  default')))
    failures{end + 1} = sprintf ('qel_info prints no unit, range and default: %s', printed);
  endif
  try
    qel_info ('Nothing');
    failures{end + 1} = 'no error for qel_info of an unknown block';
  catch err
    if (isempty (strfind (err.message, 'unknown model "Nothing"')))
      failures{end + 1} = sprintf ('qel_info error: "%s"', err.message);
    endif
  end_try_catch

  ## The example: tunes the speed gain and saves the overlaid step responses.
  figure_file = fullfile (work_dir, 'speed_gain.png');
  addpath (fullfile (source_dir, 'examples'));
  tune_speed_gain (fullfile (source_dir, 'scenarios', 'velocity_loop.json'), figure_file);
  info = dir (figure_file);
  if (isempty (info) || info.bytes < 1000)
    failures{end + 1} = 'the example left no figure';
  endif

  if (isempty (failures))
    printf ('scripting: all checks passed\n');
    exit (0);
  endif
  printf ('scripting: %d check(s) failed\n', numel (failures));
  printf ('  %s\n', failures{:});
  exit (1);
endfunction
