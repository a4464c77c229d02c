function names = velkor_upscale_option_names()
% The names of velkor_upscale's name-value options, as its sentences show
% them; velkor_upscale_folder passes these on and refuses any other name
% that is not its own.
names = {'Threads', 'Model'};
end
