classdef Client < handle
    %CLIENT  A client of an acquisition server, directly or through a router.
    %   C = plenvar.Client(HOST) connects to the acquisition server on HOST
    %   (computer name or dotted address, port 26100).
    %   C = plenvar.Client(HOST, 'Router', true) connects to a router's port
    %   26200 instead (falling back to 26100 when no router answers).
    %   C = plenvar.Client(..., 'LogFile', FILE) has the client library write
    %   its log to FILE (by default it writes none).
    %
    %   Open objects with C.open; the client library then fills a bounded
    %   buffer per object on its own threads, and C.pull takes whole records
    %   from it, oldest first. A full buffer drops its oldest records and
    %   counts them (C.dropped).
    %
    %   Records come as a struct of column arrays, one field per field of the
    %   record (the names of Plenvar/PlenvarRecords.h): a scalar field is an
    %   n x 1 column (one element per record), an array field holds one
    %   column per record, and a spike waveform one page per record:
    %     continuous (CscAcqEnt)  timestamp uint64 n x 1, channel,
    %                             sampleFrequency, validSamples uint32 n x 1,
    %                             samples int16 512 x n
    %     spikes (SE, ST, TT)     timestamp uint64 n x 1, spikeChannel,
    %                             cellNumber uint32 n x 1, features int32 8 x n,
    %                             samples int16 32 x n (SE), 32 x 2 x n (ST),
    %                             32 x 4 x n (TT): sample x wire x spike
    %     events (EventAcqEnt)    start, packetId, dataSize uint16, timestamp
    %                             uint64, eventId int16, ttl uint16, crc int16
    %                             (n x 1 each), reserved int16 2 x n, extra
    %                             int32 8 x n, text n x 1 cell of char
    %     video (VTAcqEnt)        start, trackerId, dataSize uint16, timestamp
    %                             uint64, crc int16, x, y, angle int32 (n x 1
    %                             each), points uint32 400 x n, targets int32
    %                             50 x n
    %   Timestamps are microseconds.
    %
    %   Methods (help plenvar.Client.NAME in MATLAB tells more):
    %     objs = c.objects()            the server's objects: struct array with
    %                                   fields name and type, in the server's order
    %     c.refreshObjects()            reads the object list again
    %     c.open(NAME, ..., OPTIONS)    opens objects; OPTIONS 'Seconds' (10),
    %                                   'MaxBytes' (64 MiB), 'MaxRecords' size
    %                                   each object's buffer at its first open
    %     c.closeStream(NAME, ...)      undoes one open of each object
    %     n = c.openCount(NAME)         how often an object is open here
    %     names = c.opened()            the open objects (cell)
    %     recs = c.pull(NAME, 'Timeout', T, 'MaxRecords', N)
    %                                   takes buffered records; waits up to T s
    %                                   for some (without 'Timeout': at once)
    %     [t_us, x] = c.continuous(NAME, 'Timeout', T, 'MaxRecords', N)
    %                                   a continuous channel as samples (int16)
    %                                   with a time each (double, microseconds)
    %     s = c.stats(NAME)             received, dropped, buffered, capacity
    %     n = c.dropped(NAME)           records lost to a full buffer
    %     hz = c.samplingFrequency(NAME), r = c.adRange(NAME)
    %     reply = c.sendCommand(TEXT)   any command; the server's reply text
    %     tf = c.isConnected()          asks the server
    %     c.close()                     closes everything (also on clear/delete)
    %
    %   Errors have identifiers and carry the library's reason:
    %     plenvar:connect        no connection could be made
    %     plenvar:unknownObject  the server has no such object, or it is not open
    %     plenvar:open           the server refused to open an object
    %     plenvar:linkLost       the link to the server is gone (a pull raises it
    %                            once the records that arrived are all taken)
    %     plenvar:closed         the client was closed
    %     plenvar:badArgument, plenvar:refused, plenvar:failed
    %
    %   Example:
    %     c = plenvar.Client('127.0.0.1', 'Router', true);
    %     c.open('CSC1');
    %     [t_us, x] = c.continuous('CSC1', 'Timeout', 1.0);
    %     plot((t_us - t_us(1)) / 1e3, x); xlabel('ms');
    %     c.close();
    %
    %   See also plenvar.Recording.

    properties (SetAccess = private)
        Host = ''        % computer name or address connected to
        Router = false   % true when connected through a router's port
    end

    properties (Access = private)
        Id = 0           % the gateway's number for this client; 0 once closed
    end

    methods
        function obj = Client(host, varargin)
            if nargin < 1
                host = '127.0.0.1';
            end
            opts = plenvar.Client.options(struct('Router', false, 'LogFile', ''), varargin);
            obj.Host = host;
            obj.Router = logical(opts.Router);
            obj.Id = plenvar.Client.gateway('create', opts.LogFile);
            try
                plenvar.Client.gateway('connect', obj.Id, host, obj.Router);
            catch err
                obj.close();
                rethrow(err);
            end
        end

        function objs = objects(obj)
            %OBJECTS  The server's objects: a struct array (fields name and
            %   type, e.g. 'CSC1' and 'CscAcqEnt'), in the server's order, as
            %   read at connect or by the last refreshObjects.
            objs = plenvar.Client.gateway('objects', obj.Id, false);
        end

        function objs = refreshObjects(obj)
            %REFRESHOBJECTS  Reads the server's object list again and returns it.
            objs = plenvar.Client.gateway('objects', obj.Id, true);
        end

        function open(obj, varargin)
            %OPEN  Opens objects: their records start arriving in their buffers.
            %   c.open(NAME1, NAME2, ...) or c.open({NAME1, NAME2}), then options:
            %     'Seconds'     buffer about this many seconds of records (10)
            %     'MaxBytes'    but never more bytes than this (64 MiB)
            %     'MaxRecords'  buffer this many records instead
            %   A buffer is made at an object's first open; when full, its
            %   oldest records are dropped and counted (see dropped). Opens
            %   are counted: an object opened twice needs two closeStream.
            %   Errors: plenvar:unknownObject, plenvar:open, plenvar:linkLost.
            [names, opts] = plenvar.Client.namesAndOptions(varargin, ...
                struct('Seconds', 10, 'MaxBytes', 64 * 2^20, 'MaxRecords', 0));
            if isempty(names)
                error('plenvar:badArgument', 'open names no object');
            end
            for i = 1:numel(names)
                plenvar.Client.gateway('open', obj.Id, names{i}, opts.Seconds, opts.MaxBytes, opts.MaxRecords);
            end
        end

        function closeStream(obj, varargin)
            %CLOSESTREAM  Undoes one open of each named object.
            %   The last close of an object stops its records and frees its
            %   buffer with whatever was not pulled.
            names = plenvar.Client.namesAndOptions(varargin, struct());
            for i = 1:numel(names)
                plenvar.Client.gateway('closeStream', obj.Id, names{i});
            end
        end

        function n = openCount(obj, name)
            %OPENCOUNT  How many times an object is open on this client (0: not open).
            n = plenvar.Client.gateway('openCount', obj.Id, name);
        end

        function names = opened(obj)
            %OPENED  The objects open on this client (cell, in the order opened).
            names = plenvar.Client.gateway('opened', obj.Id);
        end

        function recs = pull(obj, name, varargin)
            %PULL  Takes an open object's buffered records, oldest first.
            %   RECS = c.pull(NAME) returns at once with what is buffered
            %   (possibly nothing: every field then has no records).
            %   RECS = c.pull(NAME, 'Timeout', T) waits up to T seconds for
            %   at least one record. 'MaxRecords', N takes at most N.
            %   RECS is a struct of column arrays (help plenvar.Client shows
            %   each record type's fields): RECS.timestamp(k) and
            %   RECS.samples(:, k) belong to record k.
            %   Errors: plenvar:unknownObject (not open), plenvar:linkLost
            %   (nothing buffered and the link is gone), plenvar:closed.
            recs = obj.take('pull', name, varargin);
        end

        function [t_us, x] = continuous(obj, name, varargin)
            %CONTINUOUS  Pulls a continuous channel as one signal.
            %   [T_US, X] = c.continuous(NAME, 'Timeout', T, 'MaxRecords', N)
            %   joins the valid samples of every pulled record into X (int16,
            %   a column) and gives each its own time T_US (double,
            %   microseconds): the record's timestamp plus the sample's
            %   position over the record's sampling frequency. Waiting and
            %   errors as in pull.
            [t_us, x] = obj.take('continuous', name, varargin);
        end

        function s = stats(obj, name)
            %STATS  Counters of an open object's buffer: received (records the
            %   library delivered since the open), dropped (of those, lost to
            %   a full buffer), buffered (waiting to be pulled), capacity.
            s = plenvar.Client.gateway('stats', obj.Id, name);
        end

        function n = dropped(obj, name)
            %DROPPED  Records of an open object lost to a full buffer since its
            %   open (0 while the application keeps up).
            n = obj.stats(name).dropped;
        end

        function hz = samplingFrequency(obj, name)
            %SAMPLINGFREQUENCY  The object's sampling frequency in Hz, as the
            %   server reports it.
            hz = plenvar.Client.gateway('samplingFrequency', obj.Id, name);
        end

        function range = adRange(obj, name)
            %ADRANGE  The object's input range [low high], as the server reports it.
            range = plenvar.Client.gateway('adRange', obj.Id, name);
        end

        function reply = sendCommand(obj, command)
            %SENDCOMMAND  Sends a text command to the server and returns its reply,
            %   e.g. c.sendCommand('-GetZorlentObjects') gives '0 SE1 SE2 ...'.
            reply = plenvar.Client.gateway('sendCommand', obj.Id, command);
        end

        function tf = isConnected(obj)
            %ISCONNECTED  True while the link to the server answers (asks the
            %   server); false once closed.
            tf = obj.Id ~= 0 && plenvar.Client.gateway('isConnected', obj.Id);
        end

        function close(obj)
            %CLOSE  Closes every stream, disconnects and frees the library's
            %   client. Safe to call more than once; clearing the last
            %   variable that holds the client does the same.
            if obj.Id ~= 0
                id = obj.Id;
                obj.Id = 0;
                plenvar.Client.gateway('destroy', id);
            end
        end

        function delete(obj)
            obj.close();
        end
    end

    methods (Access = private)
        % Pulls in slices of at most a quarter second, so that Ctrl-C gets
        % through during a long wait and a lost link is noticed while waiting.
        function varargout = take(obj, operation, name, args)
            if isempty(args)  % the usual polling call, kept short (gateway inlined)
                try
                    [varargout{1:max(nargout, 1)}] = plenvar_mex(operation, obj.Id, name, Inf, 0);
                catch err
                    plenvar.Client.raise(err);
                end
                return;
            end
            opts = plenvar.Client.options(struct('Timeout', 0, 'MaxRecords', Inf), args);
            started = tic;
            while true
                remaining = opts.Timeout - toc(started);
                slice = min(max(remaining, 0), 0.25);
                [varargout{1:max(nargout, 1)}] = ...
                    plenvar.Client.gateway(operation, obj.Id, name, opts.MaxRecords, slice);
                if remaining <= slice || plenvar.Client.anyRecords(varargout{1})
                    return;
                end
            end
        end
    end

    methods (Static, Hidden)
        % Calls into plenvar_mex; its errors are raised again (raise) with
        % the same identifier, without the prefix Octave adds to the message.
        function varargout = gateway(varargin)
            try
                [varargout{1:nargout}] = plenvar_mex(varargin{:});
            catch err
                plenvar.Client.raise(err);
            end
        end

        function raise(err)
            if strncmp(err.identifier, 'plenvar:', 8)
                message = regexprep(err.message, '^plenvar_mex: ', '');
                error(struct('identifier', err.identifier, 'message', message));
            end
            rethrow(err);
        end

        % Name-value options over defaults; names in any letter case.
        function opts = options(defaults, args)
            opts = defaults;
            known = fieldnames(defaults);
            if mod(numel(args), 2) ~= 0
                error('plenvar:badArgument', 'options come as name-value pairs');
            end
            for i = 1:2:numel(args)
                match = strcmpi(known, args{i});
                if ~ischar(args{i}) || ~any(match)
                    error('plenvar:badArgument', 'unknown option %s (known: %s)', ...
                        plenvar.Client.describe(args{i}), strjoin(known', ', '));
                end
                opts.(known{match}) = args{i + 1};
            end
        end

        % Object names (texts or cells of texts), then name-value options:
        % an option is a known option name followed by a number.
        function [names, opts] = namesAndOptions(args, defaults)
            known = fieldnames(defaults);
            first = numel(args) + 1;
            for i = 1:numel(args) - 1
                if ischar(args{i}) && any(strcmpi(known, args{i})) && isnumeric(args{i + 1})
                    first = i;
                    break;
                end
            end
            names = {};
            for i = 1:first - 1
                if iscell(args{i})
                    names = [names, args{i}(:)'];  %#ok<AGROW>
                else
                    names{end + 1} = args{i};  %#ok<AGROW>
                end
            end
            opts = plenvar.Client.options(defaults, args(first:end));
        end

        function tf = anyRecords(result)
            if isstruct(result)
                tf = ~isempty(result.timestamp);
            else
                tf = ~isempty(result);
            end
        end

        function text = describe(value)
            if ischar(value)
                text = ['''' value ''''];
            else
                text = ['of class ' class(value)];
            end
        end
    end
end
