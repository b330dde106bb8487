## -*- texinfo -*-
## @deftypefn {} {@var{r} =} qel_run ()
## @deftypefnx {} {@var{r} =} qel_run (@var{scenario})
## @deftypefnx {} {@var{r} =} qel_run (@var{scenario}, 'set', @var{settings}, 'stopTime', @var{t}, 'solver', @var{solver})
## Runs a closed-loop drive simulation the way @code{qelsim run} does and returns its signals.
##
## @var{scenario} is a scenario file's name, a scenario as JSON text or as a struct (as
## @code{jsondecode} gives it), or [] / absent for the built-in default, the dq position loop.
## @var{settings} is a struct of structs, block by block: @code{struct('controller',
## struct('speedGain', 3))} sets controller.speedGain as @code{qelsim run --set} does. A value is a
## real number or a vector of them (double, single or an integer type, taken as the double of the
## same value) or a text; logical, complex, sparse, cell, struct and empty values are refused, naming the
## setting. The numbers of the settings and of a scenario struct reach the simulation exactly.
## 'stopTime' (s, one real number) and 'solver' ('ode4' or 'ode1') replace the scenario's; 'pluginDir' chooses
## the plug-ins (default: the build tree's, or the environment variable QEL_PLUGIN_DIR).
##
## @var{r}.time is a column of times; @var{r}.signals.@var{block}.@var{port} has one row per time
## and one column per element; @var{r}.units.@var{block}.@var{port} its unit ('' when unknown);
## @var{r}.summary the summary qelsim writes to summary.json, as a struct.
##
## Errors carry qelsim's one-line messages.
## @end deftypefn
function r = qel_run (scenario, varargin)
  if (nargin < 1)
    scenario = [];
  endif
  file = '';
  json = '';
  if (ischar (scenario) && ! isempty (scenario))
    if (any (scenario(1) == '{['))
      json = scenario;
    else
      file = scenario;
    endif
  elseif (isstruct (scenario))
    ## qel_mex writes it as JSON itself: jsonencode rounds numbers (1e-16 becomes 0).
    json = scenario;
  elseif (! isempty (scenario))
    error ('qel:error', 'qel_run: the scenario must be a file name, JSON text, a struct or [], got a %s', class (scenario));
  endif

  settings = cell (0, 2);
  stop_time = [];
  solver = '';
  plugin_dir = getenv ('QEL_PLUGIN_DIR');
  if (isempty (plugin_dir))
    plugin_dir = fullfile (fileparts (mfilename ('fullpath')), '..', 'plugins');
  endif
  if (mod (numel (varargin), 2) != 0)
    error ('qel:error', 'qel_run: options come in pairs: name, value');
  endif
  for k = 1:2:numel (varargin)
    name = varargin{k};
    if (! ischar (name) || rows (name) > 1)
      error ('qel:error', 'qel_run: argument %d: expected an option name (set, stopTime, solver, pluginDir), got a %s', ...
             k + 1, class (name));
    endif
    value = varargin{k + 1};
    switch (name)
      case 'set'
        if (! isstruct (value) || ! isscalar (value))
          error ('qel:error', 'qel_run: ''set'' takes a struct of structs: struct(''block'', struct(''name'', value))');
        endif
        ## The values go to qel_mex as they are, which takes them exactly or refuses them.
        for block = fieldnames (value)'
          parameters = value.(block{1});
          if (! isstruct (parameters) || ! isscalar (parameters))
            error ('qel:error', 'qel_run: set.%s must be a struct of parameter values', block{1});
          endif
          for parameter = fieldnames (parameters)'
            settings(end + 1, :) = {[block{1} '.' parameter{1}], parameters.(parameter{1})};
          endfor
        endfor
      case 'stopTime'
        stop_time = value;
      case 'solver'
        solver = value;
      case 'pluginDir'
        plugin_dir = value;
      otherwise
        error ('qel:error', 'qel_run: unknown option ''%s'' (expected set, stopTime, solver, pluginDir)', name);
    endswitch
  endfor

  try
    [time, names, widths, values, summary, units] = ...
        qel_mex ('run', file, json, settings, stop_time, solver, plugin_dir);
  catch err
    ## Octave puts the MEX function's name in front; the message is qelsim's without it.
    error ('qel:error', '%s', regexprep (err.message, '^qel_mex: ', ''));
  end_try_catch
  r.time = time;
  r.signals = struct ();
  r.units = struct ();
  first = 1;
  for k = 1:numel (names)
    parts = strsplit (names{k}, '.');
    r.signals.(parts{1}).(parts{2}) = values(:, first:first + widths(k) - 1);
    r.units.(parts{1}).(parts{2}) = units{k};
    first += widths(k);
  endfor
  r.summary = jsondecode (summary);
endfunction
