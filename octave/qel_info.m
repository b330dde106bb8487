## -*- texinfo -*-
## @deftypefn {} {} qel_info (@var{model})
## @deftypefnx {} {@var{info} =} qel_info (@var{model})
## @deftypefnx {} {@var{list} =} qel_info ()
## The reference of one block: its ports with unit and meaning, model arguments (in the order the
## host delivers them) with unit, meaning, valid range and default, continuous states and record
## fields. Without an output it is printed. Without @var{model}, the
## eight blocks with a line each.
## @end deftypefn
function info = qel_info (model)
  if (nargin < 1)
    list = jsondecode (qel_mex ('info', ''));
    if (nargout > 0)
      info = list;
    else
      for k = 1:numel (list)
        printf ('%-42s %s\n', list(k).model, list(k).description);
      endfor
    endif
    return;
  endif
  ## An empty name would ask qel_mex for the list, which is not a block's reference.
  if (isempty (model))
    error ('qel:error', 'model: expected the name of a block (qel_info () lists them), got an empty value');
  endif
  try
    reference = jsondecode (qel_mex ('info', model));
  catch err
    error ('qel:error', '%s', regexprep (err.message, '^qel_mex: ', ''));
  end_try_catch
  if (nargout > 0)
    info = reference;
    return;
  endif
  printf ('%s: %s\n', reference.model, reference.description);
  print_list ('inputs', reference.inputs);
  print_list ('outputs', reference.outputs);
  print_list ('model arguments', reference.arguments);
  if (! isempty (reference.states))
    printf ('continuous states: %s\n', strjoin (cellstr (reference.states)', ', '));
  endif
endfunction

function print_list (title, items)
  printf ('%s:\n', title);
  for k = 1:numel (items)
    item = items(k);
    line = sprintf ('  %-24s width %d', item.name, item.width);
    if (isfield (item, 'unit') && ! isempty (item.unit))
      line = [line sprintf('  [%s]', item.unit)];
    endif
    if (isfield (item, 'range') && ! isempty (item.range))
      line = [line sprintf('  %s', item.range)];
    endif
    if (isfield (item, 'default') && isscalar (item.default))
      line = [line sprintf('  default %s', num2str (item.default, 10))];
    elseif (isfield (item, 'default') && ! isempty (item.default))
      line = [line sprintf('  default: %d values', numel (item.default))];
    endif
    if (isfield (item, 'meaning') && ! isempty (item.meaning))
      line = [line '  ' item.meaning];
    endif
    printf ('%s\n', line);
  endfor
endfunction
