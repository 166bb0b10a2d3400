classdef TestProgram < handle
    % A program of the build started in the background for a test (Octave
    % only): zorlent-sim ('sim'), the Router ('router'), capture_records
    % ('capture') or plenvar-record ('record'), found through the variables
    % CTest sets. Stopped when the
    % object goes; its pid is also listed for run_octave_test.sh, which kills
    % whatever is left when the test ends.
    properties (SetAccess = private)
        Kind
        Pid
        OutputFile
    end

    methods
        % Starts the program with ARGS (a cell) and waits until its output
        % shows READY (15 s at most).
        function obj = TestProgram(kind, args, ready)
            variables = struct('sim', 'PLENVAR_SIM', 'router', 'PLENVAR_ROUTER', 'capture', 'PLENVAR_CAPTURE', ...
                'record', 'PLENVAR_RECORD');
            program = getenv(variables.(kind));
            assert(~isempty(program), 'the test needs %s (CTest sets it)', variables.(kind));
            folder = getenv('PLENVAR_TEST_DIR');
            obj.Kind = kind;
            obj.OutputFile = [tempname(folder) '-' kind '.out'];
            quoted = cellfun(@(a) ['''' strrep(a, '''', '''\''''') ''''], [{program}, args], 'UniformOutput', false);
            obj.Pid = system(sprintf('exec %s > %s 2>&1', strjoin(quoted, ' '), obj.OutputFile), false, 'async');
            list = fopen(fullfile(folder, 'pids'), 'a');
            fprintf(list, '%d\n', obj.Pid);
            fclose(list);
            started = tic;
            while isempty(strfind(obj.output(), ready))
                if ~obj.running() || toc(started) > 15
                    error('test:program', '%s did not get ready: %s', kind, obj.output());
                end
                pause(0.02);
            end
        end

        function text = output(obj)
            text = '';
            if isfile(obj.OutputFile)
                text = fileread(obj.OutputFile);
            end
        end

        function yes = running(obj)
            yes = ~isempty(obj.Pid) && waitpid(obj.Pid, WNOHANG) == 0;
            if ~yes
                obj.Pid = [];  % reaped: the number may be another process's now
            end
        end

        % Waits up to TIMEOUT seconds for the program to end by itself.
        function wait(obj, timeout)
            started = tic;
            while obj.running()
                assert(toc(started) < timeout, '%s did not end within %g s', obj.Kind, timeout);
                pause(0.05);
            end
        end

        % Ends it with SIGNAL ('TERM'; 'KILL' as a crash would).
        function stop(obj, signal)
            if nargin < 2
                signal = 'TERM';
            end
            if obj.running()
                kill(obj.Pid, SIG().(signal));
            end
            started = tic;
            while obj.running()
                if toc(started) > 10
                    kill(obj.Pid, SIG().KILL);
                end
                pause(0.02);
            end
        end

        function delete(obj)
            obj.stop();
        end
    end
end
