% Thousands of "new"/"delete" cycles of each of the three modules in Octave
% leave the process's memory flat. Each super-resolution instance (of the
% pass module, and the stage of a whole-image instance) holds about 170 KB
% of tables and each transform instance its filter bank, so an instance
% that was not released would show at once; what does remain by design is
% the small record behind each handle (its address is never used again).
% Prints the resident set size at each stage.
addpath(getenv('VELKOR_MEX_DIR'));
cycles = 3000;

function kb = rss_kb()
  s = fileread('/proc/self/status');
  kb = str2double(regexp(s, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

function cycle(k, model, filters, image)
  h = VelkorSuperRes_interface_mex('new', model{:});
  if mod(k, 100) == 0
    VelkorSuperRes_interface_mex('upscaleImagePar', h, image);
  end
  VelkorSuperRes_interface_mex('delete', h);
  t = Velkor_interface_mex('new', 16, filters);
  Velkor_interface_mex('delete', t);
  u = VelkorUpscale_interface_mex('new', model{:}, 2);
  if mod(k, 100) == 50
    VelkorUpscale_interface_mex('upscale', u, image);
  end
  VelkorUpscale_interface_mex('delete', u);
end

% A model of side 5 with 64 anchors in 16 buckets of 4.
side = 5; dim = side * side; bits = 4; anchors = 64;
rand('seed', 3);
model = {single(rand(dim, anchors)), single(rand(dim * dim, anchors) - 0.5), anchors, ...
         single(rand(dim * dim, 1) - 0.5), 1, 0, 0, single(rand(dim, bits)), bits, ...
         single(2 * ones(bits, 1)), int32(4 * ones(1, 16)), int32(0:4:64), side, ...
         single(rand(3, dim) - 0.5)};
filters = single(rand(3, 256) - 0.5);
image = single(rand(16, 16));

% Warm up: the first cycles load the modules and let the C library's
% allocator settle how it serves the large tables (a one-time step of a
% megabyte or two).
start = rss_kb();
for k = 1:500
  cycle(k, model, filters, image);
end
before = rss_kb();
for k = 1:cycles
  cycle(k, model, filters, image);
end
after = rss_kb();
assert(~mislocked('Velkor_interface_mex') && ~mislocked('VelkorSuperRes_interface_mex') && ...
       ~mislocked('VelkorUpscale_interface_mex'), 'all three modules unlocked after the cycles');
printf(['memory: RSS %d KB at start, %d KB after 500 warm-up cycles, %d KB after %d more ' ...
        'new/delete cycles of each module (%+d KB)\n'], start, before, after, cycles, after - before);

% The records behind 9000 handles and the table listing them take a few
% hundred KB (the worker threads' allocator arenas add some noise). A
% transform instance kept by mistake would cost 3000 x 3 KB here, a
% super-resolution or whole-image one 3000 x 170 KB. Under AddressSanitizer freed memory is
% held back for a while, so the bound only holds in a plain build.
if isempty(strfind(getenv('LD_PRELOAD'), 'asan'))
  assert(after - before < 4096, sprintf('memory grew by %d KB', after - before));
end
