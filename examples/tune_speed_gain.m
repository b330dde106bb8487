## tune_speed_gain (SCENARIO, FIGURE_FILE)
##
## Runs the velocity loop with a few speed gains and overlays the step responses of the measured
## speed in one figure, saved to FIGURE_FILE (PNG). Both arguments are optional: the shipped
## velocity loop and speed_gain.png in the current folder.
##
##   addpath('build/octave'); addpath('examples'); tune_speed_gain()
function tune_speed_gain (scenario, figure_file)
  if (nargin < 1 || isempty (scenario))
    scenario = fullfile (fileparts (mfilename ('fullpath')), '..', 'scenarios', 'velocity_loop.json');
  endif
  if (nargin < 2)
    figure_file = 'speed_gain.png';
  endif
  gains = [2 4 7.54 15];
  if (strcmp (graphics_toolkit (), 'gnuplot'))
    warning ('off', 'Octave:gnuplot-graphics');   % the only toolkit without a display
  endif
  figure_handle = figure ('visible', 'off', 'paperunits', 'inches', 'paperposition', [0 0 9 5]);
  hold on;
  for gain = gains
    r = qel_run (scenario, 'set', struct ('controller', struct ('speedGain', gain)), 'stopTime', 0.15);
    step = r.summary.analysis(1);
    plot (1000 * r.time, r.signals.motor.measuredSpeed, 'linewidth', 1.5, ...
          'displayname', sprintf ('speedGain %g: overshoot %.1f %%', gain, step.overshootPercent));
  endfor
  plot (1000 * r.time, r.signals.speedReference.out, 'k--', 'displayname', 'reference');
  hold off;
  xlim ([0 1000 * r.time(end)]);
  grid on;
  xlabel ('time (ms)');
  ylabel ('speed (rpm)');
  title ('Velocity loop: speed step response for a few speed gains');
  legend ('location', 'southeast');
  % pngcairo: drawn by the plot program itself, needing no converter.
  print (figure_handle, figure_file, '-dpngcairo', '-r100');
  close (figure_handle);
  printf ('figure saved in %s\n', figure_file);
endfunction
